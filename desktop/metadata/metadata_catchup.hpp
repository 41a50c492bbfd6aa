// Re-reading the metadata of a local source's photos, and the Apple Photos sources that still
// lack it.
//   POST /source/metadata {"name", "selection"?: [node id] | {"nodes": [node id]}, "chain"?}
//     -> {"ok": true, "name", "queued": bool} | {"ok": false, "error": "unknown_source" |
//        "not_a_local_source" | "<kind>_import_disabled"}
//   GET /source/metadata/catchup -> {"ok": true, "sources": [{"name", "photos", "withMeta"}]}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// POST /source/metadata: marks the source's catch-up as asked for (for good, before queuing),
/// queues a "metadata" job for a folder or Apple Photos source and dispatches. Refusals answer
/// 200 with "ok" false; a body that does not read is the JSON reader's rejection.
Result<Response> handle_source_metadata(ServerState& state, const Request& request);

/// GET /source/metadata/catchup: Apple Photos sources of at least 20 photos of which fewer than
/// one in twenty has a camera model or a latitude, leaving out those already asked for and the
/// running or paused batch's. A failed query gives an empty list.
Result<Response> handle_metadata_catchup(ServerState& state, const Request& request);

} // namespace server
