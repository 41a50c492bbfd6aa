// Looking a photo up in PhotoLab's sidecar and rendering cache.
#include "desktop/thumbnails/dxo_lookup.hpp"

#include "core/platform/path_text.hpp"
#include "desktop/server/app_state.hpp"

#include <cstdio>

namespace server {

namespace {

// Finds what PhotoLab holds for a photo: dxo_lookup reads the sidecar, takes its latest variant,
// seeks that variant's rendering under the roots from dxo_roots and packs the findings into a
// Frame. The alternative it returns tells how far it got. dxo_rotation_of gives the geometry its
// angle in degrees; mirrored orientations share the angle of a plain turn, as 5 does with 6 at 90.
std::int32_t dxo_rotation_of(std::uint16_t orientation) {
    switch (orientation) {
    case 3:
    case 4:
        return 180;
    case 5:
    case 6:
        return 90;
    case 7:
    case 8:
        return 270;
    default:
        return 0;
    }
}

} // namespace

std::vector<dxo_cache::CacheRoot> dxo_roots(const ServerState& state) {
    if (AppState* app = state.app()) {
        auto set = app->dxo_roots_override.get();
        // An override that is set but empty still wins, and then no root is searched.
        if (set) return *set;
    }
    return dxo_cache::cache_roots();
}

DxoLookup dxo_lookup(const ServerState& state, const std::filesystem::path& photo,
                     bool with_pixels) {
    auto info = dop::read_info_file(photo);
    if (!info) return NoSidecar{};
    auto variant = info->latest_variant();
    if (!variant) return NoSidecar{};
    auto match = dxo_cache::find_preview(*variant, info->software_major, dxo_roots(state));
    if (!match) return NoRendering{};

    Frame frame;
    frame.uuid = variant->uuid;
    frame.preview_sig = match->preview.sig();
    if (variant->crop) {
        const auto& c = *variant->crop;
        frame.geometry.crop = {static_cast<float>(c[0]), static_cast<float>(c[1]),
                               static_cast<float>(c[2]), static_cast<float>(c[3])};
    }
    frame.geometry.rotation = dxo_rotation_of(variant->orientation);
    frame.from_thumbnail = match->preview.thumbnail;
    // A thumbnail counts as pending even when the match is fresh.
    frame.pending = !match->fresh || match->preview.thumbnail;
    if (with_pixels) {
        auto image = dxo_cache::load_oriented(match->preview.path, variant->orientation);
        // Checked only when pixels are asked for, so a photo whose rendering does not decode gives
        // a Frame without with_pixels and NoRendering with it.
        if (!image) {
            std::fprintf(stderr, "[wrenlo] DxO rendering unreadable: %s\n",
                         platform::display_text(match->preview.path).c_str());
            return NoRendering{};
        }
        frame.rgba_width = frame.frame_width = image->width;
        frame.rgba_height = frame.frame_height = image->height;
        frame.rgba = std::move(image->rgba);
    }
    return frame;
}

} // namespace server
