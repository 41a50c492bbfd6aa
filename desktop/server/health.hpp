// GET "/health": the back-end's readiness as one JSON object, keys in ascending order.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace server {

/// The health object. Only facts held in memory; the members of subsystems that are not
/// running (models, taxonomy, database) read as not loaded. Never fails.
nlohmann::json handle_health(const ServerState& state);

/// The health object's text, written again only when what it is made of changed since the last
/// call; requests in between share it. Never fails.
std::shared_ptr<const std::string> health_body(const ServerState& state);

/// GET "/health": 200 with `health_body`. Never fails.
Result<Response> get_health(ServerState& state, const Request& request);

} // namespace server
