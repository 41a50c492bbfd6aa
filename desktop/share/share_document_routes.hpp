// GET and PUT /share/presets and /share/history: the page's share documents, read and replaced
// whole under the writer lock.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /share/presets: 200 {"presets": object or null}; 503 for a state without its
/// application members.
Result<Response> handle_get_share_presets(ServerState& state, const Request& request);
/// PUT /share/presets with the whole object: 200 {"ok": true}; 400 {"error": "not_an_object"}
/// or {"error": "too_large"}, 500 {"error": "write_failed"}; the frame's rejection for a body
/// that is not JSON.
Result<Response> handle_put_share_presets(ServerState& state, const Request& request);
/// GET /share/history: 200 {"history": object or null}.
Result<Response> handle_get_share_history(ServerState& state, const Request& request);
/// PUT /share/history: as for the presets, with the history's limit.
Result<Response> handle_put_share_history(ServerState& state, const Request& request);

} // namespace server
