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

} // namespace image_source
