// Moving or resizing a detection's box, and the single-box classification that box edits and
// hand-drawn boxes share.
#pragma once

#include "core/common/result.hpp"
#include "core/inference/jpeg.hpp"
#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// A box as stored: top-left corner and size, fractions of the frame.
struct FrameBox {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

/// The body's required `bbox_x`, `bbox_y`, `bbox_w` and `bbox_h`, read as single precision;
/// a missing or mistyped one is left for `fields.finish()` to refuse.
FrameBox read_frame_box(JsonFields& fields);

/// The box of an edit brought inside the frame, in single precision: x and y clamped into
/// [0, 0.995] (so the minimum size always fits), then w into [0.005, 1 - x] and h into
/// [0.005, 1 - y].
FrameBox clamp_edited_box(float x, float y, float w, float h);

/// Ranks the crop `box` of the decoded thumbnail against the whole species index (6 candidates,
/// no gates) and writes them to `candidates`, clearing `candidates_geo`; with
/// `delete_embeddings` the detection's stored embeddings go too. Succeeds without writing when
/// no species engine is loaded. Decode and engine failures are returned; failures of the two
/// writes are ignored. Takes the writer lock itself.
Result<void> classify_box_from_thumbnail(const ServerState& state,
                                         std::span<const std::uint8_t> jpeg,
                                         std::int64_t detection_id, const FrameBox& box,
                                         bool delete_embeddings);

/// `classify_box_from_thumbnail` on an already decoded thumbnail.
Result<void> classify_box_from_image(const ServerState& state, const inference::RgbaImage& image,
                                     std::int64_t detection_id, const FrameBox& box,
                                     bool delete_embeddings);

/// Refreshes the box analyses of photo `lr_id` from its decoded thumbnail: with `reset_id`,
/// that detection's aesthetics, focus and eye values are cleared first; then the boxes without
/// an aesthetics score are scored and the boxes without an advanced focus score analysed.
/// Failures are silent. Takes the writer lock itself.
void refresh_box_analyses(const ServerState& state, std::string_view lr_id,
                          const inference::RgbaImage& image, std::optional<std::int64_t> reset_id);

/// The thumbnail bytes of photo `lr_id` (stored path `stored`, or the default path); nothing
/// when the file cannot be read.
std::optional<std::string> read_photo_thumbnail(const ServerState& state, std::string_view lr_id,
                                                std::optional<std::string_view> stored);

/// The decoded thumbnail of photo `image_id` (`lr_id`): its stored path is read under the writer,
/// the file with no lock held. Nothing when it cannot be read or decoded.
std::optional<inference::RgbaImage> stored_thumbnail_image(const ServerState& state,
                                                           std::int64_t image_id,
                                                           std::string_view lr_id);

/// POST "/detections/{id}/bbox": stores the clamped box, refreshes the box analyses and, for a
/// box still to review, its candidates; records one "detections_changed".
Result<Response> handle_detection_bbox(ServerState& state, const Request& request);

} // namespace server
