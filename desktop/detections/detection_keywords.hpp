// POST "/detections/{id}/keywords": writes one detection's species keywords now.
//   body {"keywords": [text, ...], "species": text | null}
//   200 {"ok": true, "skipped": true} for an empty list (nothing looked up)
//   200 {"ok": true, "fileSync": {"status": "written"|"pending"|"failed"|"sent"|"consent"|"none",
//                                 "target": "sidecar"|"image"|"lightroom"|"none"}}
//   404 {"error": "detection not found"}; 400/415/422 for a malformed path or body
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Delivers the keyword path (recomputed from the species when possible) to the photo's
/// Lightroom catalog or file, then writes the photo's fields; a failed file write is an answer
/// ("pending" or "failed"), never an error.
Result<Response> handle_detection_keywords(ServerState& state, const Request& request);

} // namespace server
