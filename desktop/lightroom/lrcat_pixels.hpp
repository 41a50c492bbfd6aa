// The analysis frame of a catalog photo read directly from what lies on disk (preview level,
// .lrprev, original file, root pixels), and the small texts of the identify path: crop values
// and acquisition buckets.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/lrcat/previews.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Pixels acquired for analysis and where they came from.
struct AcquiredPixels {
    common::PixelBytes rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string source;    ///< "preview", "master" or "rootpixels"
    std::string signature; ///< names the exact source read
};

/// The first source of at least 800 px on its long side, in the order preview level, .lrprev,
/// original file (not for an edited photo while `skip_small_images` is off), root pixels;
/// otherwise the largest smaller one (the earliest on ties); nothing when no source decodes.
std::optional<AcquiredPixels> lrcat_acquire_pixels(const std::filesystem::path& previews,
                                                   const std::optional<lrcat::PreviewRef>& preview,
                                                   const std::optional<std::string>& original,
                                                   bool edited, bool skip_small_images);

/// Five numbers from "a:b:c:d:e" (pieces trimmed); nothing for another count, a piece that does
/// not parse, or a non-finite value.
std::optional<std::array<double, 5>> parse_lr_crop(std::string_view text);

/// "preview" for any tag but "master"; "master" gives "raw" for a camera RAW original, else
/// "master".
std::string acq_bucket_from_lrcat_tag(std::string_view tag, const std::optional<std::string>& path);
/// "master" for "master" and "other", "raw" for "raw", "preview" for anything else.
std::string acq_bucket_from_thumb_source(const std::optional<std::string>& thumb_source);

} // namespace server
