// GET /iucn/summary and POST /iucn/recompute: the conservation status of a dashboard scope and
// the full recompute of the stored rarity scores.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /iucn/summary?groups=JSON&<scope> through the dashboard frame. 400 for an unreadable
/// query; 500 {"error"} when the statement fails (nothing cached).
Result<Response> handle_iucn_summary(ServerState& state, const Request& request);

/// POST /iucn/recompute: the full rarity pass, then the mark "iucn_backfilled" = "1" when the
/// pass ran. Always 200 {"detections": m, "images": n, "ok": true}; a pass that could not run
/// shows as 0 and 0.
Result<Response> handle_iucn_recompute(ServerState& state, const Request& request);

} // namespace server
