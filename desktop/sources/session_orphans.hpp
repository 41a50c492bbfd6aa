// Removing an import session and the orphans of a Lightroom catalog.
//   POST /session/remove {"id"} -> {"ok": true, "id", "images", "detections"}
//     | {"ok": false, "id", "error"}
//   GET /orphans?catalog=... -> {"catalog", "reachable", "count", "orphans": [..]}
//   POST /orphans/remove {"catalog"} -> {"ok": true, "catalog", "images", "detections"}
//     | {"ok": false, "catalog"?, "error"}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// POST /session/remove: `remove_session_rows` under `removal_gate` and the writer, then the
/// identify-session cache, the thumbnails and the page event.
Result<Response> handle_session_remove(ServerState& state, const Request& request);

/// GET /orphans: the orphan scan of one catalog, under the writer.
Result<Response> handle_orphans(ServerState& state, const Request& request);

/// POST /orphans/remove: removes every orphan of a Lightroom catalog.
Result<Response> handle_orphans_remove(ServerState& state, const Request& request);

} // namespace server
