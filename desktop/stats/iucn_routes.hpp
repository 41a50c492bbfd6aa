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
/// pass ran, answering 200 {"detections": m, "images": n, "ok": true}. Without a taxonomy 200
/// {"error": "taxonomy_not_ready", "message", "ok": false} with both counts 0; a pass that failed
/// otherwise answers 500 with a sentence (its text goes to the log). Neither writes the mark.
Result<Response> handle_iucn_recompute(ServerState& state, const Request& request);

} // namespace server
