// What the Lightroom plug-in reports about the batch it feeds; these act on an "lr" batch only,
// so late reports of a finished or replaced batch are harmless.
//   POST "/batch/scan-progress?scanned=S&total=T"            -> {"ok": true}
//   POST "/batch/progress?total=T&done=D[&skipped=K][&sent=N]" -> {"ok": true}
//   POST "/batch/done"        -> {"ok": true} or {"ignored": "lr restart in progress", "ok": true}
//   POST "/processing/done"   -> {"ok": true}: clears the identify progress record
//   400: plain-text rejection of a missing or non-integer query value
#pragma once

#include "desktop/server/request.hpp"

namespace server {

Result<Response> handle_batch_scan_progress(ServerState& state, const Request& request);
Result<Response> handle_batch_progress(ServerState& state, const Request& request);
/// Ends the Lightroom batch: status done (a cancelled one stays cancelled) and, without a total,
/// done from the growth of the stored photos since the batch started. Batches of other kinds
/// are left alone: their own workers end them.
Result<Response> handle_batch_done(ServerState& state, const Request& request);
Result<Response> handle_processing_done(ServerState& state, const Request& request);

} // namespace server
