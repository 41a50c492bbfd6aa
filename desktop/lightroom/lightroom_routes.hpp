// The page's Lightroom process routes: bring Lightroom forward, or start it.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// POST "/lightroom/wake": logs the reconnect request, brings Lightroom forward when it runs;
/// always 200 {"ok": true}. No body is read. Never fails.
Result<Response> post_lightroom_wake(ServerState& state, const Request& request);

/// POST "/lightroom/launch": 200 {"already_running": true, "ok": true} when Lightroom runs (it is
/// brought forward), {"ok": true} once a started Lightroom shows, else {"detail": text,
/// "error": "lr_launch_failed", "ok": false}. No body is read. Never fails.
Result<Response> post_lightroom_launch(ServerState& state, const Request& request);

} // namespace server
