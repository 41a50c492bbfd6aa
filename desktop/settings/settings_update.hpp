// POST "/settings": the keys the page changes, each normalised, copied, stored and followed by
// its side effect, under one writer hold.
// Request: a JSON object with any of the settings keys (others and wrong types are ignored).
// Response: {"ok": true, "restart_required": bool}.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

namespace server {

class ServerState;

/// Applies the known keys of `body` in their fixed order; a body that is not an object changes
/// nothing. A key whose store fails keeps its new in-memory copy and writes one durable line
/// "[settings] {key} not stored: {error}"; failing side effects are ignored. Returns whether a
/// restart is needed (`coreml_enabled` or `scan_workers` posted). A state without a database
/// changes nothing and returns false.
bool apply_settings_update(const ServerState& state, const nlohmann::json& body);

/// POST "/settings": the JSON reader's refusal for a body that is not JSON, else 200
/// {"ok": true, "restart_required": …}.
Result<Response> handle_post_settings(ServerState& state, const Request& request);

} // namespace server
