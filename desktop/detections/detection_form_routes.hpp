// The regional-form routes.
//   POST "/detections/{id}/form"  {"form": text|null}  -> 200 {"fileSync": obj|null, "ok": true}
//                                  or {"error": text} under 400, 404, 409 or 500
//   POST "/detections/batch-form" {"detectionIds": [id...], "form": text|null}
//                                  -> 200 {"done": n, "ok": true, "skipped": n}, and "failed": n
//                                  for forms the store refused; 500 {"error"} when none was stored
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Sets or clears the form of one detection; a refusal answers its status and {"error"}.
Result<Response> handle_detection_form(ServerState& state, const Request& request);

/// Sets or clears the form of each listed detection in turn; refusals are counted as skipped,
/// store failures as failed, and a batch in which only the store failed answers 500.
Result<Response> handle_batch_form(ServerState& state, const Request& request);

} // namespace server
