// GET "/settings": every user setting in one object, keys in byte order.
// Response: {"apple_import_enabled": bool, …, "thumbnail_size": int} (48 keys).
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace server {

class ServerState;

/// The settings object: in-memory copies, keys read from the settings table on pooled readers
/// (defaults when unreadable) and computed values. `scan_env` is WRENLO_SCAN_WORKERS;
/// `processors` the processor count (0: unknown). A state without a database gives the object
/// of the defaults. Never fails.
nlohmann::json settings_object(const ServerState& state, const std::optional<std::string>& scan_env,
                               unsigned processors);

/// GET "/settings". Never fails.
Result<Response> handle_get_settings(ServerState& state, const Request& request);

} // namespace server
