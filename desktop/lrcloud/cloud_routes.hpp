// The Lightroom cloud routes. Every answer is status 200 JSON: {"ok": true, ...} or
// {"ok": false, "error": "lrcloud_..."} (with "detail" where a cloud call failed).
//
// GET  /lrcloud/status                     -> {"ok", "configured", "connected", "account"}
// POST /lrcloud/connect                    -> {"ok": true, "account": {"email", "name"}}
// POST /lrcloud/disconnect                 -> {"ok": true}
// GET  /source/lrcloud/albums              -> {"ok", "albums", "libraryTotal", "counting",
//                                              "approxBytesPerPhoto"}
// POST /source/lrcloud/reveal {"lr_id"}    -> {"ok": true, "url"} | "not_lrcloud" | "unknown_photo"
// POST /debug/lrcloud/album-probe {"lr_id"?}, POST /debug/lrcloud/album-probe/cleanup
//                                          -> {"ok": false, "error": "debug_only"} outside a
//                                             development build
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {
class ServerState;

Result<Response> handle_lrcloud_status(ServerState& state, const Request& request);
/// The whole sign-in while the request stays open (up to 300 s for the browser).
Result<Response> handle_connect(ServerState& state, const Request& request);
Result<Response> handle_disconnect(ServerState& state, const Request& request);
/// Answers from the cache at once; starts a count when the last one is older than 600 s.
Result<Response> handle_albums(ServerState& state, const Request& request);
Result<Response> handle_reveal(ServerState& state, const Request& request);
Result<Response> handle_album_probe(ServerState& state, const Request& request);
Result<Response> handle_album_probe_cleanup(ServerState& state, const Request& request);

} // namespace server
