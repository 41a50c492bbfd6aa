// The Lightroom scope routes: the page's scope tree and counts, the id pages the plug-in
// fetches for an armed scope, and the selection the plug-in reports.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// GET "/lr-scope/tree?catalog=": {"ok": true, "catalog", "total", "folders", "collections",
/// "imports", "done", "dynamicResolvable"}, or {"ok": false, "error": "no_catalog" |
/// "unreadable: ..." | "join: ..."}. May queue sync_collections for a smart collection whose
/// members were never mirrored.
Result<Response> handle_lr_scope_tree(ServerState& state, const Request& request);

/// POST "/lr-scope/count" {"catalog", "nodes"}: {"ok": true, "count", "done"}, or
/// {"ok": false, "error": "no_catalog" | "join: ..."}.
Result<Response> handle_lr_scope_count(ServerState& state, const Request& request);

/// GET "/lr-scope/ids?token=&offset=&limit=": plain text, one id per line, at most 20000 a page;
/// 409 with an empty body when nothing is armed or the token is not the armed one.
Result<Response> handle_lr_scope_ids(ServerState& state, const Request& request);

/// POST "/lr-selection/report" {"uuids": [...]}: stores the list, {"ok": true, "count"}.
Result<Response> handle_lr_selection_report(ServerState& state, const Request& request);

} // namespace server
