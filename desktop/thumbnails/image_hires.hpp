// High-resolution renderings from the Lightroom plug-in: POST "/image-hires" stores one (and
// writes the display file from it), GET "/image-hires/{lr_id}" serves it back.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace server {

/// Multipart form "lr_id" + "image" (JPEG): {"ok": true}; 400 {"error": "missing lr_id or
/// image"} when the id is empty or the image is missing, empty or not a JPEG.
Result<Response> handle_image_hires(ServerState& state, const Request& request);

/// The stored rendering as "image/jpeg"; 404 "not found".
Result<Response> handle_get_hires(ServerState& state, const Request& request);

/// What the arrival route does once the form is read: store the rendering, write the display
/// file in the background, count it for the recalculation, feed the plug-in, tell the page.
void accept_hires_rendering(const ServerState& state, const std::string& lr_id,
                            std::vector<std::uint8_t> image);

} // namespace server
