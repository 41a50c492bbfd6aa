// Separable Lanczos resampling (radius 3) of 8-bit images with any number of interleaved
// channels; the filter widens with the shrink factor, as a good downscaler must.
#pragma once

#include "core/common/pixel_bytes.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace resample {

/// `pixels` (width x height x channels, rows packed) resampled to out_width x out_height with a
/// Lanczos-3 kernel (taps in 14-bit fixed point): vertical pass into 16-bit sums, horizontal pass
/// rounding back to 8 bits. Empty
/// when any size or the channel count is 0 or the source holds fewer bytes than its size says.
common::PixelBytes lanczos3(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            uint32_t channels, uint32_t out_width, uint32_t out_height);

} // namespace resample
