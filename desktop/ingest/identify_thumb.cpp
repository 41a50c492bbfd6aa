// The thumbnail of an identified photo made from the handler's pixels while the detector runs.
#include "desktop/ingest/identify_thumb.hpp"

#include "core/inference/jpeg.hpp"
#include "desktop/rt/own_thread.hpp"

#include <algorithm>
#include <memory>

namespace server {

std::optional<JpegBytes> identify_thumb_from_pixels(std::span<const std::uint8_t> rgba,
                                                    std::uint32_t width, std::uint32_t height,
                                                    std::pair<std::uint32_t, std::uint32_t> upload) {
    // Sized from the upload, not the pixels: from a reduced decode, the thumbnail keeps the size
    // a full-size decode gave it.
    const auto [out_width, out_height] =
        short_side_size(upload.first, upload.second, identify_thumb_side);
    // Made while the detector keeps every core busy: in bands, so that it is done soon after.
    return encode_thumb_from_rgba_sized(rgba, width, height, out_width, out_height,
                                        identify_thumb_pieces);
}

namespace {

std::optional<inference::RgbaImage> decode_identify_thumb(const JpegBytes& encoded) {
    auto decoded = inference::decode_jpeg_bytes(encoded);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

/// The thumbnail's bytes, and their decode started: the file can be written meanwhile.
std::optional<IdentifyThumb> make_identify_thumb(std::span<const std::uint8_t> rgba,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::pair<std::uint32_t, std::uint32_t> upload) {
    auto encoded = identify_thumb_from_pixels(rgba, width, height, upload);
    if (!encoded) return std::nullopt;
    IdentifyThumb thumb{std::string(encoded->begin(), encoded->end()), {}};
    auto bytes = std::make_shared<const JpegBytes>(std::move(*encoded));
    thumb.pixels = rt::on_own_thread([bytes] { return decode_identify_thumb(*bytes); });
    return thumb;
}

} // namespace

std::future<std::optional<IdentifyThumb>>
start_identify_thumb(std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height, std::pair<std::uint32_t, std::uint32_t> upload) {
    if (std::min(upload.first, upload.second) <= identify_thumb_side) return {};
    return std::async(std::launch::async, make_identify_thumb, rgba, width, height, upload);
}

} // namespace server
