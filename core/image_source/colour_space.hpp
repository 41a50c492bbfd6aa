// Colour spaces of decoded pixels: the ICC profile a JPEG carries, and conversion to sRGB through
// Little CMS from Adobe RGB (1998) or from an embedded profile.
#pragma once

#include "core/image_source/decode.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace image_source {

/// The ICC profile of a JPEG's APP2 "ICC_PROFILE" segments joined in their sequence order;
/// nothing when the JPEG carries none or its segments are incomplete or malformed.
std::optional<std::vector<std::uint8_t>> jpeg_icc_profile(std::span<const std::uint8_t> jpeg);

/// Converts 8-bit RGB or RGBA pixels (alpha kept) from Adobe RGB (1998) to sRGB in place;
/// false, pixels unchanged, for another channel count.
bool adobe_rgb_to_srgb(Image& image);

/// Converts 8-bit RGB or RGBA pixels from the RGB colour space `icc` describes to sRGB in place;
/// false, pixels unchanged, when the profile does not open, is not RGB, or no transform exists.
bool icc_to_srgb(Image& image, std::span<const std::uint8_t> icc);

/// The ICC profile a photo file carries: JPEG APP2, PNG iCCP, TIFF tag 34675 of the first
/// directory, WebP ICCP or Photoshop resource 1039; nothing when it has none or it is malformed.
std::optional<std::vector<std::uint8_t>> embedded_icc_profile(std::span<const std::uint8_t> file);

/// Whether `icc` describes sRGB by what it holds: an RGB matrix-shaper profile whose colorants
/// and tone curves equal sRGB's within 0.002, whatever its name; false when it does not open.
bool is_srgb_profile(std::span<const std::uint8_t> icc);

/// Converts a photo's decoded 8-bit RGB/RGBA pixels to sRGB from the profile `file` carries, once
/// per decode, or from Adobe RGB (1998) when it carries none and its EXIF says Adobe RGB
/// (colour space "Uncalibrated" with the interoperability index "R03"); false, pixels
/// unchanged, without either, with an sRGB profile (nothing to do) or with one that is not RGB
/// (CMYK, grey).
bool photo_to_srgb(Image& image, std::span<const std::uint8_t> file);

} // namespace image_source
