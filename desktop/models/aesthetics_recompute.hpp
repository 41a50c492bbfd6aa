// POST "/aesthetics/recompute": scores the detections still without an aesthetics score.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// 200 {"detections": m, "images": n, "ok": true}; never an error answer. Marks
/// "aesthetics_backfilled" = "1" after a pass that ran (a pass that failed counts 0 and 0 and
/// leaves the mark as it was).
Result<Response> handle_aesthetics_recompute(ServerState& state, const Request& request);

} // namespace server
