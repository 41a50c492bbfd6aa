// Removing, forgetting and relinking catalogs.
//   POST /catalog/remove {"name"? | "catalog"?} -> {"ok": true, "catalog", "images", "detections"}
//     | {"ok": false, "error", "hint"?, "catalog"?}
//   GET /catalog/remove-progress -> {"active", "target", "phase", "done", "total"}
//   POST /catalog/forget {"name"? | "catalog"?} -> {"ok": true, "catalog"}
//     | {"ok": false, "error", "images"?, "kind"?}
//   POST /catalog/relink {"name", "path"} -> {"ok": true, "name", "path", "reachable"}
//     | {"ok": false, "error"}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// POST /catalog/remove: refuses a Lightroom catalog without photos (it only needs
/// forgetting), else runs `remove_catalog_blocking` on the request's blocking thread.
Result<Response> handle_catalog_remove(ServerState& state, const Request& request);

/// GET /catalog/remove-progress: a copy of the removal progress record.
Result<Response> handle_catalog_remove_progress(ServerState& state, const Request& request);

/// POST /catalog/forget: drops the registry row of a Lightroom catalog that has no photo.
Result<Response> handle_catalog_forget(ServerState& state, const Request& request);

/// POST /catalog/relink: points a catalog name at another catalog file.
Result<Response> handle_catalog_relink(ServerState& state, const Request& request);

} // namespace server
