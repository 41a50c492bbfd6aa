// Choosing and decoding the analysis frame of a catalog photo.
#include "desktop/lightroom/lrcat_pixels.hpp"

#include "core/common/text.hpp"
#include "core/image_source/decode.hpp"
#include "core/platform/path_text.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/xmp/text_util.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/lightroom/lr_preview.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

namespace server {
namespace {

// kEnough ends the search on the decoded size, while kLevelWanted is only the size asked of
// pick_preview_level. A level that turns out smaller is still a candidate.
constexpr std::uint32_t kEnough = 800;
constexpr std::uint32_t kLevelWanted = 1600;

std::uint32_t long_side(const AcquiredPixels& p) {
    return std::max(p.width, p.height);
}

// Turns a failed decode or a zero-sized image into nothing, so a frame that reaches offer has
// pixels on both sides.
std::optional<AcquiredPixels> frame(std::optional<image_source::RgbaImage> image,
                                    std::string source, std::string signature) {
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    return AcquiredPixels{std::move(image->rgba), image->width, image->height, std::move(source),
                          std::move(signature)};
}

} // namespace

std::optional<AcquiredPixels> lrcat_acquire_pixels(const std::filesystem::path& previews,
                                                   const std::optional<lrcat::PreviewRef>& preview,
                                                   const std::optional<std::string>& original,
                                                   bool edited, bool skip_small_images) {
    // With no preview, or a preview without an orientation, the code "AB" stands in. The
    // orientation and the Adobe RGB flag are passed only to the preview decodes, not to the decode
    // of the original.
    const PreviewOrient orient =
        PreviewOrient::from_lr_code(preview && preview->orientation ? *preview->orientation : "AB");
    // Lightroom renders previews in Adobe RGB; analysis sees sRGB.
    const bool adobe_rgb =
        preview && lrcat::is_adobe_rgb(
                       lrcat::preview_colour_profile(previews, preview->uuid, preview->digest));
    std::optional<AcquiredPixels> best;
    // Returns true when the candidate is large enough to stop looking.
    auto offer = [&](std::optional<AcquiredPixels> candidate) {
        if (!candidate) return false;
        if (long_side(*candidate) >= kEnough) {
            best = std::move(candidate);
            return true;
        }
        if (!best || long_side(*candidate) > long_side(*best)) best = std::move(candidate);
        return false;
    };

    // A step that finds no file, cannot read it or cannot decode it simply falls through to the
    // next source; no failure here ends the search.
    if (preview) {
        if (auto level =
                pick_preview_level(previews, preview->uuid, preview->digest, kLevelWanted)) {
            if (auto bytes = read_whole_file(level->path)) {
                if (offer(frame(decode_preview_rgba_bytes(*bytes, orient, adobe_rgb), "preview",
                                platform::display_text(level->path))))
                    return best;
            }
        }
        if (auto jpeg = lrcat::lrprev_largest_jpeg(previews, preview->uuid, preview->digest)) {
            if (offer(frame(decode_preview_rgba_bytes(*jpeg, orient, adobe_rgb), "preview",
                            "lrprev:" + preview->uuid + "-" + preview->digest + ".lrprev")))
                return best;
        }
    }
    // An edited photo's original shows the photo before its development: it is read only
    // when small previews are not skipped anyway.
    if (original && !(edited && !skip_small_images)) {
        const std::filesystem::path path(*original);
        // The source "master" is what acq_bucket_from_lrcat_tag later splits into "raw" and
        // "master", so the two texts must stay the same.
        if (auto bytes = raw_read::read_for_analysis(path)) {
            auto decoded = image_source::decode_image_bytes(bytes->bytes, path);
            if (decoded && offer(frame(std::move(*decoded), "master", *original))) return best;
        }
    }
    // Root pixels come last, so they are read only when no earlier source reached kEnough, and
    // even then they must beat the best smaller frame.
    if (preview) {
        if (auto jpeg = lrcat::root_pixels_jpeg(previews, preview->uuid, preview->digest)) {
            if (offer(frame(decode_preview_rgba_bytes(*jpeg, orient, adobe_rgb), "rootpixels",
                            "rootpixels.db:" + preview->uuid + "-" + preview->digest)))
                return best;
        }
    }
    return best;
}

// The result is all or nothing: one bad piece discards the whole crop, so a caller never gets a
// partly filled array.
std::optional<std::array<double, 5>> parse_lr_crop(std::string_view text) {
    const auto pieces = xmp::split_at(text, ':');
    if (pieces.size() != 5) return std::nullopt;
    std::array<double, 5> out{};
    for (std::size_t i = 0; i < 5; ++i) {
        // "+0.25" is read as 0.25. "+-1" keeps its plus and is refused by from_chars, as is a lone
        // "+".
        auto piece = common::trim_unicode(pieces[i]);
        // A leading "+" is a valid sign for the decimal reader, not for from_chars.
        if (piece.size() > 1 && piece[0] == '+' && piece[1] != '-') piece.remove_prefix(1);
        double v = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        // The end check refuses trailing text such as "0.5x", and isfinite refuses "inf" and
        // "nan", which from_chars accepts.
        if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size() ||
            !std::isfinite(v))
            return std::nullopt;
        out[i] = v;
    }
    return out;
}

std::string acq_bucket_from_lrcat_tag(std::string_view tag,
                                      const std::optional<std::string>& path) {
    if (tag != "master") return "preview";
    if (!path) return "master";
    // The extension alone decides; the file is not opened.
    return image_source::is_raw_ext(image_source::ext_of(*path)) ? "raw" : "master";
}

std::string acq_bucket_from_thumb_source(const std::optional<std::string>& thumb_source) {
    // An absent optional equals none of these texts, so a photo without a stored source falls to
    // "preview".
    if (thumb_source == "master" || thumb_source == "other") return "master";
    if (thumb_source == "raw") return "raw";
    return "preview";
}

} // namespace server
