// GET "/images/{lr_id}/file-sync": where the photo's metadata goes and whether it still owes a
// file write.
//   200 {"auto": bool, "available": bool, "consent": "jpeg"|"psd"|null, "pending": bool,
//        "target": "sidecar"|"image"|"lightroom"|"none"}
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Answers the photo's file-sync status; an unknown photo reads as a Lightroom photo with no
/// catalog. 400 when the path has no photo id.
Result<Response> handle_file_sync_status(ServerState& state, const Request& request);

} // namespace server
