// Boxes drawn by hand on a photo where the detector missed an animal.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>

namespace db {
class Connection;
} // namespace db

namespace server {

struct AppState;
class ServerState;

/// The session a box added to photo `image_id` is filed under, read on `conn`: the photo's own,
/// else one of its boxes', else the identify road's current one, else the newest; when there is
/// none at all, a new session of the photo's catalog. Fails (Errc::conflict, "no session for
/// this photo: ...") only when that session cannot be written.
Result<std::int64_t> session_for_new_box(db::Connection& conn, AppState& app,
                                         std::int64_t image_id);

/// POST "/detections/manual": stores the box as sent as a new "manual" detection to review,
/// then scores it and ranks its crop from the stored thumbnail; answers its id.
Result<Response> handle_detection_manual(ServerState& state, const Request& request);

} // namespace server
