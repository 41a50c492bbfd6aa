// Bicubic resize of packed RGB bytes with the fixed-point arithmetic of Pillow's resampler, so
// that crops fed to the encoders match what the reference vectors were computed from.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace pil_resize {

/// The window of input positions one output position reads.
struct Window {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

/// Coefficients of one resize axis: a window per output position and `ksize` fixed-point
/// weights (22 fractional bits) per position, unused entries 0.
struct CoefficientTable {
    std::uint32_t ksize = 0;
    std::vector<Window> windows;
    std::vector<std::int32_t> weights; // windows.size() rows of ksize values
};

/// The bicubic (a = -0.5) coefficient table for resizing `input_size` positions to
/// `output_size`. Never fails; an output size of 0 gives an empty table.
CoefficientTable precompute(std::uint32_t input_size, std::uint32_t output_size);

/// Resizes packed RGB bytes to target_width x target_height. Fails with "tampon source de
/// taille inattendue" when the source does not hold exactly source_width x source_height x 3
/// bytes.
Result<std::vector<std::uint8_t>> resize_rgb_bicubic(std::span<const std::uint8_t> source,
                                                     std::uint32_t source_width,
                                                     std::uint32_t source_height,
                                                     std::uint32_t target_width,
                                                     std::uint32_t target_height);

} // namespace pil_resize
