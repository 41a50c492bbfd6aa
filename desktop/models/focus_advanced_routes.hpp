// The advanced focus add-on routes: install (eye detector and subject mask) and status.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// POST "/models/focus-advanced": 200 {"alreadyInstalled":true,"eyeLoaded":true,"ok":true} or
/// {"eyeLoaded":b,"ok":true}; 409 "already_installing"; 500 "no_mask_spec_in_manifest",
/// "no_eye_spec_in_manifest", "focus_advanced_not_visible" (+"installedTo") or "load: ...";
/// 502 {"error": download failure}. A success turns the add-on on and starts the backfill.
Result<Response> handle_focus_advanced_install(ServerState& state, const Request& request);

/// GET "/models/focus-advanced": 200 {"backfilling","error","eyeLoaded","finalizing",
/// "installing","loaded","phase","received","sizeBytes","total","waiting"}.
Result<Response> handle_focus_advanced_status(ServerState& state, const Request& request);

} // namespace server
