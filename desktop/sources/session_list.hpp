// The list of import sessions with their counts.
//   GET /sessions?catalog=... -> {"sessions": [{"analyzed", "catalog", "detections", "id",
//     "photos", "startedAt"}]}, newest first
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// GET /sessions: served through the dashboard response cache, keyed by the catalog (when not
/// empty) and the detector confidence threshold. A failing query gives an empty list; the
/// cache's own failures answer 500.
Result<Response> handle_sessions(ServerState& state, const Request& request);

} // namespace server
