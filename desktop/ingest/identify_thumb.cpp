// The thumbnail of an identified photo made from the handler's pixels while the detector runs.
#include "desktop/ingest/identify_thumb.hpp"

#include "core/inference/jpeg.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <algorithm>

namespace server {

std::future<std::optional<WrittenThumb>> start_identify_thumb(std::span<const std::uint8_t> rgba,
                                                              std::uint32_t width,
                                                              std::uint32_t height) {
    if (std::min(width, height) <= identify_thumb_side) return {};
    return std::async(std::launch::async, [rgba, width, height]() -> std::optional<WrittenThumb> {
        auto encoded = encode_thumb_from_rgba(rgba, width, height, identify_thumb_side);
        if (!encoded) return std::nullopt;
        WrittenThumb thumb{std::string(encoded->begin(), encoded->end()), std::nullopt};
        // The species stage and the box scores measure the stored file's own pixels.
        if (auto decoded = inference::decode_jpeg_bytes(*encoded)) thumb.pixels = std::move(*decoded);
        return thumb;
    });
}

} // namespace server
