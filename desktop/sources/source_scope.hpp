// The import scope of a folder source.
//   GET /source/scope/tree?name=<catalog>
//     -> {"ok": true, "kind": "folder", "name", "total", "done", "nodes": [ScopeNode...]}
//      | {"ok": false, "error"}
//   POST /source/scope/count {"name", "nodes"?: [..]} -> {"ok": false, "error"}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// GET /source/scope/tree: the tree of a fresh walk of the folder, excluded folders left out.
Result<Response> handle_source_scope_tree(ServerState& state, const Request& request);

/// POST /source/scope/count: "unknown_source" for a name no catalog has, "unsupported" for
/// every other source (nothing is counted).
Result<Response> handle_source_scope_count(ServerState& state, const Request& request);

} // namespace server
