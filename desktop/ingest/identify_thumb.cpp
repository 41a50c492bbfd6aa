// The thumbnail of an identified photo made from the handler's pixels while the detector runs.
#include "desktop/ingest/identify_thumb.hpp"

#include "core/inference/jpeg.hpp"
#include "core/resample/triangle.hpp"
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

/// The thumbnail made from a full-size decode of the upload.
std::optional<IdentifyThumb> full_size_identify_thumb(std::string_view jpeg) {
    auto pixels = identify_full_decode(jpeg);
    if (!pixels) return std::nullopt;
    return make_identify_thumb(pixels->pixels, pixels->width, pixels->height,
                               {pixels->width, pixels->height});
}

} // namespace

std::future<std::optional<IdentifyThumb>>
start_identify_thumb(std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height, std::pair<std::uint32_t, std::uint32_t> upload) {
    if (std::min(upload.first, upload.second) <= identify_thumb_side) return {};
    return std::async(std::launch::async, make_identify_thumb, rgba, width, height, upload);
}

Result<IdentifyDecoded> decode_identify_upload(std::shared_ptr<const std::string> jpeg) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size());
    // The box focus scores are measured on the thumbnail: resampled from a reduced DCT decode it
    // is sharper (scores moved by up to 30 %), so it is made from a full-size decode. That one
    // decode also gives the detector its pixels, shrunk to the reduced decode's size, and the
    // thumbnail is made from it while the detector runs: it is what the stored results wait for.
    if (const auto dims = jpeg_header_dims(bytes);
        dims && std::min(dims->first, dims->second) > identify_thumb_side) {
        const auto [width, height] =
            inference::scaled_decode_size(dims->first, dims->second, identify_thumb_side);
        if (std::pair(width, height) != *dims) {
            auto full = inference::decode_jpeg_bytes(bytes);
            if (!full) return std::unexpected(std::move(full.error()));
            if (std::pair(full->width, full->height) == *dims) {
                auto whole = std::make_shared<const inference::RgbaImage>(std::move(*full));
                auto thumb = rt::on_own_thread([whole] {
                    return make_identify_thumb(whole->pixels, whole->width, whole->height,
                                               {whole->width, whole->height});
                });
                return IdentifyDecoded{{width, height,
                                        resample::triangle_rgba(whole->pixels, whole->width,
                                                                whole->height, width, height)},
                                       *dims,
                                       std::move(thumb)};
            }
        }
    }
    auto decoded = inference::decode_jpeg_bytes_scaled(bytes, identify_thumb_side);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    IdentifyDecoded out{std::move(decoded->image), {decoded->full_width, decoded->full_height}, {}};
    if (out.pixels.width == out.upload.first && out.pixels.height == out.upload.second) {
        out.thumb = start_identify_thumb(out.pixels.pixels, out.pixels.width, out.pixels.height,
                                         out.upload);
        return out;
    }
    if (std::min(out.upload.first, out.upload.second) <= identify_thumb_side) return out;
    out.thumb =
        std::async(std::launch::async, [jpeg] { return full_size_identify_thumb(*jpeg); });
    return out;
}

std::optional<inference::RgbaImage> identify_full_decode(std::string_view jpeg) {
    auto full = inference::decode_jpeg_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    if (!full) return std::nullopt;
    return std::move(*full);
}

} // namespace server
