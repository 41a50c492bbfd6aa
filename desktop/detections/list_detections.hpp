// GET "/detections": the detection list for the page, filtered, newest first, paged.
//   query: DetectionQuery (state, species, shot_type, focus_label, focus_label_advanced,
//          ident_conf, session_id, catalog, limit, offset, lr_id, min_conf, fields, compact,
//          identified, from, to, places)
//   200: {"count": n, "detections": [row document | tree row ...], "total": n}, or with
//        fields=queue / fields=triage one column-wise document ("queue1" / "triage1")
//   400: plain text "Failed to deserialize query string: ..."; 500: {"error": text}
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Answers the list; a statement that cannot be prepared, or a failure of the work itself, is
/// 500 {"error": text}; in the full and tree forms a statement that fails while running is
/// logged and answered as an empty list, in the column-wise forms it is 500 as well.
Result<Response> handle_detections(ServerState& state, const Request& request);

} // namespace server
