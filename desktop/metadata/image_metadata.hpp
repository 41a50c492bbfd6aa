// POST "/image-metadata": catalog metadata of photos already known, in batches.
//   {"items": [{"lr_id", "rating", "color_label", "edited", "path", "captured_at", "lat", "lon",
//     "country", "gps_absent", "country_absent", "camera_make", "camera_model", "lens",
//     "focal_length", "iso", "aperture", "shutter_speed"}], "done": n, "total": n}
//   200 {"ok": true, "updated": n}; 415 / 400 / 422 plain-text rejections of the body
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Brings the rows of the known photos up to date item by item under the writer (each
/// statement's failure is ignored), never moving a hand-set location; "updated" counts the
/// items whose rating and colour label update changed a row.
Result<Response> handle_image_metadata(ServerState& state, const Request& request);

} // namespace server
