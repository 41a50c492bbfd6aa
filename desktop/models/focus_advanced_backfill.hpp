// The advanced focus add-on's backfill: the photos whose boxes have no verdict yet, scored from
// their stored thumbnails.
#pragma once

#include "desktop/server/server_state.hpp"

namespace server {

/// Starts the advanced focus backfill on its own thread unless one runs; returns at once. It
/// scores, from the stored thumbnails, the photos with boxes without a verdict (with `rescore`,
/// also those without eye information). The running flag is cleared however it ends.
void spawn_focus_advanced_backfill(const ServerState& state, bool rescore);

} // namespace server
