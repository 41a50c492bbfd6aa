// A partner's edits of a photo's place, rating, colour label and capture date, and the
// write-back of the photo's metadata to its destination.
//
// PATCH /v1/photos/{id}/metadata {"lat"?,"lon"?,"manual"?,"rating"?,"color_label"?,
//       "captured_at"?} -> 200 {"applied":["location"|"rating"|"color_label"|"captured_at"],
//       "photoId"} | 404 "photo_not_found" | 400 "lat_lon_out_of_range"
// POST /v1/photos/{id}/send-metadata -> 200 {"fileSync","photoId"} | 404 "photo_not_found"
// GET  /v1/photos/{id}/file-sync     -> 200 {"fileSync","photoId"} | 404 "photo_not_found"
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Accuracy in metres written with a place a partner sets.
inline constexpr double PARTNER_PLACE_ACCURACY_M = 1000.0;

Result<Response> patch_metadata(ServerState& state, const Request& request);
Result<Response> send_metadata(ServerState& state, const Request& request);
Result<Response> file_sync(ServerState& state, const Request& request);

} // namespace server
