// The dog-breed add-on routes: install, status, the label list and naming one photo now.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// POST "/models/breed": 409 "bioclip_not_loaded"; 200 {"alreadyInstalled":true,"ok":true};
/// 502 {"error": download failure}; 500 "breed_not_visible" (+"installedTo") or "load: ...";
/// 200 {"breeds": labels, "ok": true}. Starts the breed backfill after a success.
Result<Response> handle_breed_install(ServerState& state, const Request& request);

/// GET "/models/breed": 200 {"backfilling","breeds":345,"dogsWaiting","error","installing",
/// "loaded","phase","received","sizeBytes","total"}.
Result<Response> handle_breed_status(ServerState& state, const Request& request);

/// GET "/models/breed/labels": 200 {"labels": [...], "wolf": "wolf"}.
Result<Response> handle_breed_labels(ServerState& state, const Request& request);

/// POST "/models/breed/one" {"lrId"}: 400 "lr_id_missing", 409 "bioclip_not_loaded" or
/// "breed_not_installed", 404 "no_thumbnail", else 200 {"named": n, "ok": true}.
Result<Response> handle_breed_one(ServerState& state, const Request& request);

} // namespace server
