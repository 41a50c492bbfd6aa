// Deleting a detection, and the refusal that keeps the detector from proposing the same box on
// the next re-analysis of its photo.
//   POST "/detections/{id}/delete" (no body)
//   200      {"ok": true} (also when no row had that id)
//   failure  500 {"error": text of the database error}; 400 for an id that is not an integer.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// Remembers that the user deleted box (x, y, w, h) from photo `lr_id`, on the writer's `conn`.
/// A failed insert is logged and otherwise ignored.
void record_detection_refusal(db::Connection& conn, std::string_view lr_id, float x, float y,
                              float w, float h);

/// POST "/detections/{id}/delete": plans the keyword removal, deletes the row, refuses a detector
/// box (not a hand-drawn one) and journals the change under one writer hold, then routes the
/// keyword removal and the photo's metadata.
Result<Response> handle_delete_detection(ServerState& state, const Request& request);

} // namespace server
