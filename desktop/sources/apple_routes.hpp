// The Apple Photos routes on a platform without Apple Photos: every one answers that the library
// is out of reach, after the frame's checks of its body.
//
// GET "/source/apple/albums", POST "/source/apple/open-photos" -> {"error":"apple_only_macos"}
// POST "/source/apple/reveal" {"lr_id"} -> "apple_import_disabled", "empty lr_id" or
//   "apple_only_macos"
// GET "/debug/apple-status", "/debug/apple-metadata"; POST "/debug/apple-probe" (optional JSON)
// and "/debug/apple-{prefetch,ladder,parity,edited,localfirst}" (any JSON) -> {"ok":false,...}
// Every answer is 200 with "ok" false, except the frame's body rejections.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

Result<Response> handle_apple_albums(ServerState& state, const Request& request);
Result<Response> handle_apple_open_photos(ServerState& state, const Request& request);
Result<Response> handle_apple_reveal(ServerState& state, const Request& request);
Result<Response> handle_apple_status(ServerState& state, const Request& request);
Result<Response> handle_apple_metadata(ServerState& state, const Request& request);
Result<Response> handle_apple_probe(ServerState& state, const Request& request);
/// The five debug routes that read any JSON value and ignore it.
Result<Response> handle_apple_debug_json(ServerState& state, const Request& request);

} // namespace server
