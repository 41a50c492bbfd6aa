// POST "/thumbnails/recalculate" brings every thumbnail to the configured size (shrinking large
// ones here, asking the plug-in again for small Lightroom ones); GET reads the run's progress.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/server_state.hpp"

namespace server {

/// {"lrConnected","needsLightroom","ok","recalculated","requested","size"}; always 200.
Result<Response> handle_recalculate_thumbnails(ServerState& state, const Request& request);

/// {"active","completed","lrConnected","needsLightroom","recalculated","total"}.
Result<Response> handle_recalc_progress(ServerState& state, const Request& request);

} // namespace server
