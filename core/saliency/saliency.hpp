// Single-channel float image operations (filters, resizes, percentiles) and the spectral-residual
// saliency map built from them; every function is pure and returns a new map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace saliency {

/// Row-major 32-bit float map; index = y * width + x.
using Map = std::vector<float>;

/// Axis 0 works along rows (the width changes), axis 1 along columns (the height changes).
enum class Axis { width = 0, height = 1 };

/// Spectral-residual saliency map of a 0..255 luminance map, same size, values in [0, 1]
/// (all zeros when the blurred energy is flat). Never fails; the map must not be empty.
Map saliency(std::span<const float> map, size_t width, size_t height);

/// Box sums (or means with `normalise`) over a k x k window starting floor(k/2) before each pixel;
/// outside pixels read 0 with `zero_border`, else the mirrored pixel. Never fails.
Map box_filter(std::span<const float> map, size_t width, size_t height, size_t k, bool normalise,
               bool zero_border);

/// Separable Gaussian blur with an odd kernel of round(8 sigma + 1) taps, mirrored borders.
/// Never fails.
Map gaussian_blur(std::span<const float> map, size_t width, size_t height, float sigma);

/// Four-neighbour Laplacian 4c - left - right - above - below, mirrored borders. Never fails.
Map laplacian(std::span<const float> map, size_t width, size_t height);

/// Area-average resize along one axis to `new_len`. Never fails.
Map resize_area_1d(std::span<const float> map, size_t width, size_t height, size_t new_len,
                   Axis axis);
/// Area-average resize, along the width first, then the height. Never fails.
Map resize_area(std::span<const float> map, size_t width, size_t height, size_t new_width,
                size_t new_height);

/// Linear (half-pixel centre) resize along one axis. Never fails.
Map resize_linear_1d(std::span<const float> map, size_t width, size_t height, size_t new_len,
                     Axis axis);
/// Linear resize, along the width first, then the height. Never fails.
Map resize_linear(std::span<const float> map, size_t width, size_t height, size_t new_width,
                  size_t new_height);

/// Cubic-convolution (a = -0.75) resize along one axis; the axis must not be empty. Never fails.
Map resize_cubic_1d(std::span<const float> map, size_t width, size_t height, size_t new_len,
                    Axis axis);
/// Cubic resize, along the width first, then the height. Never fails.
Map resize_cubic(std::span<const float> map, size_t width, size_t height, size_t new_width,
                 size_t new_height);

/// Nearest-neighbour resize sampling top-left (no half-pixel offset). Never fails.
Map resize_nearest(std::span<const float> map, size_t width, size_t height, size_t new_width,
                   size_t new_height);

/// Linearly interpolated percentiles (in percent, 0..100) of the values sorted by IEEE total
/// order; an empty list gives 0 for each. Never fails.
std::vector<float> percentiles_multi(std::span<const float> values,
                                     std::span<const double> percents);
/// One percentile as `percentiles_multi` computes it. Never fails.
float percentile(std::span<const float> values, double percent);

/// (mean, population variance) computed in double; (0, 0) for an empty list. Never fails.
std::pair<float, float> mean_var(std::span<const float> values);

/// Centre (x, y) of the first strongest (2 radius + 1)-wide window of box sums with zero
/// borders; the map must be at least 3 x 3. Never fails.
std::pair<uint32_t, uint32_t> salient_center(std::span<const float> map, size_t width,
                                             size_t height, uint32_t radius);

} // namespace saliency
