// Cheap size and sharpness verdict on one detection box, deciding whether the species encoder
// is worth running on it.
#pragma once

#include "core/common/pixel_bytes.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace crop_quality {

/// Verdict on one crop.
struct CropQuality {
    uint32_t long_px = 0; ///< longer side of the box's pixel rectangle
    float sharpness =
        0.0f; ///< Laplacian variance over luminance variance at 224 x 224; 0 if unmeasurable
    bool low_quality = true; ///< too small (< 96 px) or too soft (< 0.004)
};

/// Normalised box corners of a detection (0 and 1 are the image edges).
struct BoxCorners {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

/// Assesses the box on an RGBA buffer of `width` x `height`. Never fails: a buffer shorter than
/// width * height * 4 bytes gives sharpness 0 (and so a low-quality verdict).
CropQuality assess(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                   const BoxCorners& box);

/// The same for any detection record with `x1`, `y1`, `x2`, `y2` corner members.
template <class Detection>
requires requires(const Detection& d) {
    d.x1 + d.y1 + d.x2 + d.y2;
}
CropQuality assess(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                   const Detection& detection) {
    return assess(rgba, width, height,
                  BoxCorners{detection.x1, detection.y1, detection.x2, detection.y2});
}

/// Resamples an RGBA image to `out_width` x `out_height` with a separable triangle (linear)
/// filter whose support widens with the shrink factor; 8-bit result. The source must not be empty.
common::PixelBytes resize_triangle_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                        uint32_t height, uint32_t out_width, uint32_t out_height);

} // namespace crop_quality
