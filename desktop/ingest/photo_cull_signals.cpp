// Culling signals of a photo file read by an ingest, a refresh or a metadata batch.
#include "desktop/ingest/photo_cull_signals.hpp"

#include "core/dop/dop_info.hpp"
#include "core/xmp/files.hpp"

#include <algorithm>
#include <optional>

namespace server {

xmp::CullSignals photo_cull_signals(const std::filesystem::path& path,
                                    std::span<const std::uint8_t> bytes,
                                    const image_source::PhotoMeta& meta) {
    std::optional<std::uint8_t> camera_rating;
    if (meta.rating && *meta.rating >= 0)
        camera_rating = static_cast<std::uint8_t>(std::min<std::int32_t>(*meta.rating, 255));
    return xmp::read_cull_signals(
        path, bytes, camera_rating,
        [](const std::filesystem::path& photo) { return dop::read_rating(photo); });
}

} // namespace server
