// Crop size and brightness-independent Laplacian sharpness of one detection box.
#include "core/crop_quality/crop_quality.hpp"

#include "core/resample/triangle.hpp"

#include <algorithm>
#include <cmath>

namespace crop_quality {

namespace {

// Turns a normalised detection box into a pixel rectangle, samples that rectangle down or up to a
// fixed 224 x 224 grid and derives one sharpness figure from it. The verdict joins that figure
// with the rectangle's longer side, which is taken before resampling. Bad geometry or a short
// buffer leads to a low-quality verdict, not to an error.
constexpr uint32_t kGrid = 224;
constexpr uint32_t kMinLongSide = 96;
constexpr float kMinSharpness = 0.004f;

// Float to unsigned 32-bit, saturating: negatives and NaN give 0.
uint32_t sat(float v) {
    if (!(v > 0.0f)) return 0;
    // Converting a float of 2^32 or more to uint32_t is undefined, so such values are capped
    // first.
    if (v >= 4294967296.0f) return 4294967295u;
    return static_cast<uint32_t>(v);
}

uint32_t sat_round(float v) {
    return sat(std::round(v));
}

} // namespace

common::PixelBytes resize_triangle_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                        uint32_t height, uint32_t out_width, uint32_t out_height) {
    return resample::triangle_rgba(rgba, width, height, out_width, out_height);
}

CropQuality assess(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                   const BoxCorners& box) {
    const uint32_t x0 =
        std::min(width == 0 ? 0 : width - 1, sat_round(box.x1 * static_cast<float>(width)));
    const uint32_t y0 =
        std::min(height == 0 ? 0 : height - 1, sat_round(box.y1 * static_cast<float>(height)));
    // The right edge is held at least one pixel beyond x0. With width 1000, x1 = 0.25 and x2 =
    // 0.2504, both round to 250 and xr becomes 251, a box one pixel wide.
    const uint32_t xr =
        std::clamp(sat_round(static_cast<float>(width) * box.x2), x0 + 1, std::max(width, x0 + 1));
    const uint32_t yb = std::clamp(sat_round(static_cast<float>(height) * box.y2), y0 + 1,
                                   std::max(height, y0 + 1));
    const uint32_t bw = xr - x0, bh = yb - y0;

    CropQuality q;
    q.long_px = std::max(bw, bh);
    // With a width or height of 0 the clamps above still give a 1-pixel box, which the edge tests
    // reject here before pixels are read.
    const bool measurable =
        rgba.size() >= size_t(width) * height * 4 && xr <= width && yb <= height;
    if (measurable) {
        // The box is read in place: no copy of the crop.
        const auto small =
            resample::triangle_rgba_region(rgba, width, x0, y0, bw, bh, kGrid, kGrid);
        std::vector<double> lum(size_t(kGrid) * kGrid);
        for (size_t i = 0; i < lum.size(); ++i)
            lum[i] = 0.299 * small[i * 4] + 0.587 * small[i * 4 + 1] + 0.114 * small[i * 4 + 2];
        double n = 0, sl = 0, sl2 = 0, sy = 0, sy2 = 0;
        // The outermost grid cells are skipped because the Laplacian reads four neighbours; 222 x
        // 222 cells remain.
        for (uint32_t y = 1; y + 1 < kGrid; ++y)
            for (uint32_t x = 1; x + 1 < kGrid; ++x) {
                const double c = lum[y * kGrid + x];
                const double l = lum[(y - 1) * kGrid + x] + lum[y * kGrid + x - 1] +
                                 lum[y * kGrid + x + 1] + lum[(y + 1) * kGrid + x] - 4.0 * c;
                n += 1;
                sl += l;
                sl2 += l * l;
                sy += c;
                sy2 += c * c;
            }
        const double var_y = sy2 / n - (sy / n) * (sy / n);
        // Scaling the brightness by k multiplies both variances by k squared, so the ratio stays
        // the same. A nearly flat crop would divide by about zero and keeps sharpness 0 instead.
        if (var_y > 1e-9) q.sharpness = static_cast<float>((sl2 / n - (sl / n) * (sl / n)) / var_y);
    }
    q.low_quality = q.sharpness < kMinSharpness || q.long_px < kMinLongSide;
    return q;
}

} // namespace crop_quality
