// POST "/images/no-detections": which of the listed photos have no visible detection.
//   body: {"ids": [lr_id, ...]} ("ids" optional, default empty)
//   200: {"images": [{"capturedAt", "catalog", "colorLabel", "country", "countryCode",
//        "displayVersion", "imageId", "location", "locationManual", "lrId", "rating",
//        "thumbVersion"}, ...]}
//   415 / 400 / 422: plain-text rejections of the body; 500: {"error": text}
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Answers the photos of "ids" none of whose detections is visible (a species or proposal, not
/// rejected, detector confidence NULL or at least the current floor). An empty list is answered
/// without a query; a database failure is 500 {"error": text}.
Result<Response> handle_images_no_detections(ServerState& state, const Request& request);

} // namespace server
