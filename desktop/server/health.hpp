// GET "/health": the back-end's readiness as one JSON object, keys in ascending order.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

namespace server {

/// The health object. Only facts held in memory; the members of subsystems that are not
/// running (models, taxonomy, database) read as not loaded. Never fails.
nlohmann::json handle_health(const ServerState& state);

/// GET "/health": 200 with `handle_health`. Never fails.
Result<Response> get_health(ServerState& state, const Request& request);

} // namespace server
