// Excluding a sub-folder of a folder source, or including it again.
//   POST /source/exclusion {"name", "dir", "excluded": bool}
//     -> {"ok": true, "name", "dir", "excluded": [dirs...], "parked", "restored",
//         "queued": bool|null} | {"ok": false, "error"}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// POST /source/exclusion: stores the exclusion, parks or restores the folder's photos under
/// `removal_gate` and the writer, and queues a scan of a folder included again.
Result<Response> handle_source_exclusion(ServerState& state, const Request& request);

} // namespace server
