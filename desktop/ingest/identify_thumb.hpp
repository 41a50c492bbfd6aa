// The thumbnail of an identified photo made from the handler's pixels while the detector runs.
#pragma once

#include "desktop/ingest/persist_identify.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace server {

/// The short side above which an upload is shrunk to make its thumbnail (and its size there).
/// The handler decodes at the smallest DCT scale that still covers that thumbnail.
inline constexpr std::uint32_t identify_thumb_side = 800;
/// The bands the thumbnail's resampling is made in at once.
inline constexpr unsigned identify_thumb_pieces = 4;

/// The thumbnail of an upload of `upload` size (width, height) made from its decode `rgba`
/// (`width` x `height`, the upload's size or a reduced scale of it): the upload's size with its
/// short side brought down to 800. Nothing when the buffer is short or encoding fails.
std::optional<JpegBytes> identify_thumb_from_pixels(std::span<const std::uint8_t> rgba,
                                                    std::uint32_t width, std::uint32_t height,
                                                    std::pair<std::uint32_t, std::uint32_t> upload);

/// Starts, on a thread of its own, that thumbnail: its JPEG bytes, ready as soon as they are
/// encoded, and those bytes then decoded again on another, the pixels the stored file holds.
/// No future (not `valid()`) when the upload is small enough to be its own thumbnail. `rgba`
/// must outlive the future, whose destructor waits for the thread.
std::future<std::optional<IdentifyThumb>>
start_identify_thumb(std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height, std::pair<std::uint32_t, std::uint32_t> upload);

/// An upload decoded for the road: the detector's pixels, the upload's own size and its
/// thumbnail being made (no future when the upload is its own thumbnail).
struct IdentifyDecoded {
    inference::RgbaImage pixels;
    std::pair<std::uint32_t, std::uint32_t> upload;
    /// May read `pixels`' buffer (which a move of the vector keeps): declared after them.
    std::future<std::optional<IdentifyThumb>> thumb;
};

/// Decodes `jpeg` once for the detector and the thumbnail: an upload larger than the thumbnail
/// at full size (the box focus scores are measured on a thumbnail made from it, on a thread of
/// its own), its pixels shrunk for the detector to the size of the smallest DCT scale that covers
/// the thumbnail; a smaller one at its own size. Fails as `inference::decode_jpeg_bytes_scaled`.
Result<IdentifyDecoded> decode_identify_upload(std::shared_ptr<const std::string> jpeg);

/// The upload decoded at full size; nothing when it does not decode.
std::optional<inference::RgbaImage> identify_full_decode(std::string_view jpeg);

} // namespace server
