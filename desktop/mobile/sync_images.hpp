// The phone's pictures: JPEG renditions at the size it asks for, kept in two disk caches, and
// the original file (or the display preview when the original cannot be sent).
//
// GET /v1/mobile/sync/thumb/{id}?size=N (64..2048, else 512) → 200 image/jpeg; 404
//   "photo_not_found" outside the extract, "thumbnail_missing" when nothing can be rendered.
// GET /v1/mobile/sync/original/{id} → 200 with the bytes as read and "x-wrenlo-original"
//   "original" | "preview"; 404 "photo_not_found", "original_unavailable".
#pragma once

#include "core/image_source/decode.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Cache folders under the thumbnails folder.
inline constexpr std::string_view PREVIEW_CACHE = "mobile-thumbs";
inline constexpr std::string_view ORIGINAL_CACHE = "mobile-hd";
/// JPEG quality of every rendition.
inline constexpr int RENDITION_QUALITY = 78;

/// A photo's file as the phone receives it.
struct Original {
    std::string bytes;
    std::string content_type;
    /// The original file itself, not the preview standing in for it.
    bool is_original = false;
};

/// 200 with the bytes, "content-type" `content_type` and "cache-control"
/// "private, max-age=86400". Never fails.
Response jpeg_response(std::string bytes, std::string_view content_type);

/// The `size` query text as a rendition size: an unsigned 32-bit decimal (optional "+")
/// clamped to 64..2048; 512 when absent or not such a number.
std::uint32_t thumb_size(const std::optional<std::string>& text);

/// The display image, else the stored thumbnail; nothing when neither can be read.
std::optional<std::string> best_preview(const ServerState& state, std::string_view lr_id);

/// The original file of a JPEG, PNG or HEIC/HEIF photo that can be read and is still the file
/// its row describes (no link in its path; size, mtime and inode, or pixel signature, as
/// stored; never for "ap:" photos), else the preview as "image/jpeg"; nothing without either.
std::optional<Original> original_bytes(const ServerState& state, std::string_view lr_id);

/// `image` shrunk to fit `size` x `size` (never enlarged, triangle filter), alpha dropped,
/// as JPEG at `RENDITION_QUALITY`; nothing when encoding fails.
std::optional<std::string> render_image(const image_source::Image& image, std::uint32_t size);

/// Writes `bytes` to `path` whole (a unique temporary sibling renamed onto it); every failure
/// is silent, the answer never depends on the cache.
void write_cache(const std::filesystem::path& path, std::string_view bytes);

/// The JPEG rendition of the photo at `size`, from the cache, the preview or the original;
/// nothing when none can be made.
std::optional<std::string> thumb_bytes(const ServerState& state, std::string_view lr_id,
                                       std::uint32_t size);

/// GET "/v1/mobile/sync/thumb/{id}".
Result<Response> thumb(ServerState& state, const Request& request);

/// GET "/v1/mobile/sync/original/{id}".
Result<Response> original(ServerState& state, const Request& request);

} // namespace server
