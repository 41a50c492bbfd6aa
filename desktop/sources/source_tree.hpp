// The folders of one source with their photo and animal counts, and its excluded folders.
//   GET /source/tree?name=... -> {"ok": true, "name", "kind", "folders": [{"path", "count",
//     "aphotos", "species": [..]}], "total", "excluded": [{"path", "photos"}]}
//     | {"ok": false, "error": "<kind>_import_disabled"}
//   Apple Photos and Google Photos sources answer an empty tree without "excluded".
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// GET /source/tree: read-only, on read-pool connections. Database failures contribute nothing
/// (an unknown source reads as a folder source); a missing `name` is the query reader's 400.
Result<Response> handle_source_tree(ServerState& state, const Request& request);

} // namespace server
