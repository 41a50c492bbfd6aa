// POST "/batch/control": pause, resume or cancel the batch, remove waiting jobs, queue a
// Lightroom catalog analysis.
//   body: {"action": text, "scope"?: text, "queue_id"?: integer, "catalog"?: text,
//          "selection"?: {"nodes": [text]}, "chain"?: {"id", "step", "of"}}
//   200: {"batch": ..., "ok": true, "queue": [...]};
//        {"batch": ..., "error": "no_catalog", "ok": false, "queue": [...]} for "start_lr"
//        without a catalog; {"error": "unknown action: <action>", "ok": false}
//   415 / 400 / 422: plain-text rejections of the body
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Acts on the batch control body. A cancel that the Lightroom plug-in sends (its user agent
/// names it) or that arrives inside the echo window after an "lr" cancel is ignored while a
/// batch the plug-in does not feed runs, so a late echo never cancels another source's batch.
Result<Response> handle_batch_control(ServerState& state, const Request& request);

} // namespace server
