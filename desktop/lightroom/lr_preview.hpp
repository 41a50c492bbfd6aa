// Lightroom's rendered previews as images: the orientation codes, the choice of a level file,
// decoding a preview for analysis, and finding a photo's cached preview from its catalog.
#pragma once

#include "core/image_source/decode.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server {

/// Lightroom's orientation of a stored preview; "AB" (and every unknown code) is upright.
struct PreviewOrient {
    enum Value : std::uint8_t {
        identity = 0,     ///< "AB"
        rotate_90 = 1,    ///< "BC": a quarter turn clockwise
        rotate_180 = 2,   ///< "CD"
        rotate_270 = 3,   ///< "DA"
        mirror_lr = 4,    ///< "BA"
        mirror_tb = 5,    ///< "DC"
        rotate_90_lr = 6, ///< "AD": quarter turn clockwise, then mirrored left to right
        rotate_90_tb = 7, ///< "CB": quarter turn clockwise, then mirrored top to bottom
    };
    Value value = identity;

    /// Exact, case-sensitive code; anything else (not two bytes, lower case) is identity.
    static PreviewOrient from_lr_code(std::string_view code);
    /// The image turned and mirrored; identity returns it unchanged.
    image_source::Image apply(image_source::Image image) const;
    /// The same transform as an EXIF orientation value (1 to 8).
    std::uint16_t exif() const;
};

/// A level file of a preview pyramid and its pixel size.
struct PreviewLevel {
    std::filesystem::path path;
    std::uint32_t level = 0;
};

/// The smallest level file of at least `wanted` pixels ("<uuid>-<digest>_<n>" in the folder
/// named by the uuid's first character, then by its first four characters), else the largest;
/// nothing for a uuid of fewer than four characters or no level.
std::optional<PreviewLevel> pick_preview_level(const std::filesystem::path& previews,
                                               std::string_view uuid, std::string_view digest,
                                               std::uint32_t wanted);

/// Brings decoded preview pixels to sRGB: through the JPEG's embedded ICC profile when it has
/// one, else from Adobe RGB when `adobe_rgb` (Lightroom renders its previews in Adobe RGB without
/// embedding a profile). True when the pixels were converted; unchanged pixels otherwise.
bool preview_to_srgb(image_source::Image& image, std::span<const std::uint8_t> jpeg,
                     bool adobe_rgb);

/// A preview JPEG decoded, brought to sRGB (`preview_to_srgb`), oriented and scaled to at most
/// 1600 px on its long side, as RGBA; nothing when it does not decode.
std::optional<image_source::RgbaImage> decode_preview_rgba_bytes(std::span<const std::uint8_t> jpeg,
                                                                 PreviewOrient orient,
                                                                 bool adobe_rgb = false);

/// A photo's cached preview: the level file, its size, the orientation code ("AB" for NULL) and
/// whether its colour profile is Adobe RGB.
struct LrPreview {
    std::filesystem::path path;
    std::uint32_t level = 0;
    std::string orientation;
    bool adobe_rgb = false;
};

/// The cached preview of the photo `lr_id` nearest `wanted` pixels, through snapshots of the
/// catalog and its previews.db; nothing when any part is missing or unreadable.
std::optional<LrPreview> resolve_lr_preview(const std::filesystem::path& catalog,
                                            std::string_view lr_id, std::uint32_t wanted);
/// The digest of the photo's cached preview; nothing on any failure (without opening the
/// catalog when its previews folder holds no previews.db).
std::optional<std::string> resolve_lr_preview_digest(const std::filesystem::path& catalog,
                                                     std::string_view lr_id);

} // namespace server
