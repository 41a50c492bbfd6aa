// Boxes drawn by hand on a photo where the detector missed an animal.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// POST "/detections/manual": stores the box as sent as a new "manual" detection to review,
/// then scores it and ranks its crop from the stored thumbnail; answers its id.
Result<Response> handle_detection_manual(ServerState& state, const Request& request);

} // namespace server
