// GET /v1/photos/{id}/thumbnail: the page's image route for partners, with "size=recognition"
// naming the thumbnail.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// `size=recognition` sets `s` to "1"; then exactly the page's thumbnail answer for the photo
/// (200 "image/jpeg", or 404 "not found" in plain text). A repeated key counts by its last
/// value. Never fails.
Result<Response> photo_thumbnail(ServerState& state, const Request& request);

} // namespace server
