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

#include <string_view>

namespace server {

struct AppState;

/// Acts on the batch control body. A cancel that the Lightroom plug-in sends (its user agent
/// names it) or that arrives inside the echo window after an "lr" cancel is ignored while a
/// batch the plug-in does not feed runs, so a late echo never cancels another source's batch.
Result<Response> handle_batch_control(ServerState& state, const Request& request);

/// Takes the waiting jobs of `source` off the queue, in one hold of it, and ends the source's
/// running or paused batch as a cancel does. Returns whether a batch of it was ended. Never
/// fails.
bool withdraw_source_work(AppState& app, std::string_view source);

} // namespace server
