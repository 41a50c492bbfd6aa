// PhotoLab renderings as display images, with the stored thumbnail as fall-back.
#include "desktop/thumbnails/dxo_display.hpp"

#include "core/dop/dop_info.hpp"
#include "core/image_source/codecs.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/resample/lanczos.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"


namespace server {
namespace {

// Puts the PhotoLab rendering that was analysed into the photo's display file, or the stored
// thumbnail when that rendering cannot be had. build_dxo_display first settles the target and its
// directories; dxo_rendering_jpeg then goes from sidecar to latest variant, cached rendering,
// pixels and JPEG, giving nothing at the first step that fails. Only that outcome leads to the
// thumbnail: once a JPEG exists, a failed write is reported and nothing else is tried.
bool write_dxo_display_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return bool(write_thumb_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// The rendering as display JPEG bytes; nothing when any step before writing fails.
std::optional<DisplayJpeg> dxo_rendering_jpeg(const std::filesystem::path& photo,
                                              std::string_view expected_sig,
                                              const std::vector<dxo_cache::CacheRoot>& roots,
                                              std::uint32_t max_side) {
    auto info = dop::read_info_file(photo);
    if (!info) return std::nullopt;
    auto variant = info->latest_variant();
    if (!variant) return std::nullopt;
    auto match = dxo_cache::find_preview(*variant, info->software_major, roots);
    // A rendering made since the analysis has another signature and is refused, so the display
    // does not show a different frame from the one analysed.
    if (!match || match->preview.sig() != expected_sig) return std::nullopt;
    auto image = dxo_cache::load_oriented(match->preview.path, variant->orientation);
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    std::uint32_t width = image->width, height = image->height;
    std::span<const std::uint8_t> pixels = image->rgba;
    // pixels is only a view, so the shrunk buffer is declared outside the block to stay alive
    // until the encode.
    common::PixelBytes resized;
    if (max_side > 0 && std::max(width, height) > max_side) {
        const auto [w, h] = image_source::codecs::fit_size(width, height, max_side);
        resized = resample::lanczos3(pixels, width, height, 4, w, h);
        pixels = resized;
        width = w;
        height = h;
    }
    auto jpeg = encode_rgba_jpeg(pixels, width, height, 90);
    if (!jpeg) return std::nullopt;
    return DisplayJpeg{std::move(*jpeg), std::max(width, height)};
}

} // namespace

DxoDisplay build_dxo_display(const std::filesystem::path& photo, std::string_view expected_sig,
                             const std::vector<dxo_cache::CacheRoot>& roots, std::uint32_t max_side,
                             const std::filesystem::path& base_dir, std::string_view lr_id) {
    const std::string safe = lrcat::safe_lr_id(lr_id);
    const auto target = thumb_path_for(base_dir, safe, true);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (auto jpeg = dxo_rendering_jpeg(photo, expected_sig, roots, max_side))
        return {write_dxo_display_file(target, jpeg->bytes), jpeg->long_edge};
    // The rendering that was analysed is gone: show the stored thumbnail instead.
    auto thumb = read_whole_file(thumb_path_for(base_dir, safe, false));
    if (!thumb) return {};
    // The size comes from the header alone: the thumbnail is copied byte for byte, not shrunk to
    // max_side, and is not copied when its dimensions cannot be read.
    auto dims = jpeg_header_dims(*thumb);
    if (!dims) return {};
    const std::uint32_t side = std::max(dims->first, dims->second);
    if (!write_dxo_display_file(target, *thumb)) return {false, 0};
    return {true, side};
}

} // namespace server
