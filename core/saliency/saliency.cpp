// Float-map primitives and the spectral-residual saliency map on a fixed 64 x 64 grid.
#include "core/saliency/saliency.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace saliency {

namespace {

// Mirrors an index about the edge pixels without repeating them (reflect-101).
size_t mirror(std::ptrdiff_t i, size_t n) {
    // With one pixel the period below would be 0 and the remainder a division by zero.
    if (n <= 1) return 0;
    // Reflected indices repeat every 2n - 2 steps, so an offset far beyond the map still lands
    // inside. With n = 5 the period is 8: -1 becomes 7 and then 1, and 5 becomes 3.
    const auto period = static_cast<std::ptrdiff_t>(2 * n - 2);
    i %= period;
    // The remainder keeps the sign of a negative index, so it is shifted into 0 to period - 1.
    if (i < 0) i += period;
    if (i >= static_cast<std::ptrdiff_t>(n)) i = period - i;
    return static_cast<size_t>(i);
}

// Rounds halves away from zero, as the sizes and kernel lengths need.
double rnd(double v) {
    return std::round(v);
}

// Must stay a power of two, because `fft` halves and doubles its way through the length.
constexpr size_t kGrid = 64;
using Complex = std::complex<double>;

// In-place iterative radix-2 transform, unnormalised; `inverse` flips the exponent sign.
void fft(std::span<Complex> data, bool inverse) {
    // The length must be a power of two. Nothing is divided by n, so a forward and an inverse pass
    // together multiply the data by n; the caller has to scale it back.
    const size_t n = data.size();
    // Puts the data in bit-reversed order, which the in-place stages below expect. `j` is the
    // reversal of `i`, counted up from the top bit: for n = 8, index 1 swaps with 4 and 3 with 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping just when i < j handles each pair once; a second swap would undo the first.
        if (i < j) std::swap(data[i], data[j]);
    }
    // Each stage joins neighbouring transforms of len / 2 values into one of len, so the short
    // ones must be finished first.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(len);
        for (size_t start = 0; start < n; start += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                // The factor is computed afresh for each k, not by repeated multiplication, so
                // rounding errors do not build up along the stage.
                const Complex w = std::polar(1.0, angle * static_cast<double>(k));
                const Complex a = data[start + k];
                const Complex b = data[start + k + len / 2] * w;
                data[start + k] = a + b;
                data[start + k + len / 2] = a - b;
            }
        }
    }
}

// Two-dimensional transform of a 64 x 64 grid: rows, transpose, rows, transpose back.
void fft2(std::vector<Complex> &grid, bool inverse) {
    auto rows = [&] {
        for (size_t r = 0; r < kGrid; ++r)
            fft(std::span(grid).subspan(r * kGrid, kGrid), inverse);
    };
    // Turns columns into contiguous rows so that the same row transform serves both directions.
    // Starting at c = r + 1 swaps each pair once. The second call restores the row-major layout.
    auto transpose = [&] {
        for (size_t r = 0; r < kGrid; ++r)
            for (size_t c = r + 1; c < kGrid; ++c)
                std::swap(grid[r * kGrid + c], grid[c * kGrid + r]);
    };
    rows();
    transpose();
    rows();
    transpose();
}

// IEEE total order key: negative NaN < -inf < ... < -0 < +0 < ... < +inf < positive NaN.
int32_t total_order_key(float v) {
    auto bits = std::bit_cast<int32_t>(v);
    // For a negative value the shifted mask is 0x7FFFFFFF, which flips all bits but the sign, so
    // larger magnitudes sort lower: -2 gets a smaller key than -1. Non-negative values get a zero
    // mask and stay as they are.
    bits ^= static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
    return bits;
}

// Cubic convolution with parameter -0.75. It is 1 at distance 0 and 0 at 1 and 2, so a position
// exactly on a sample returns that sample. Halfway between samples the four weights are -0.09375,
// 0.59375, 0.59375 and -0.09375, which add up to 1.
float cubic_kernel(double x) {
    const double a = std::abs(x);
    if (a <= 1.0) return static_cast<float>(1.25 * a * a * a - 2.25 * a * a + 1.0);
    if (a < 2.0) return static_cast<float>(-0.75 * a * a * a + 3.75 * a * a - 6.0 * a + 3.0);
    return 0.0f;
}

// Resizes along one axis with a per-output-index sampler `f(line, in_len, out_index)`, where the
// line reader gives the source values along that axis.
template <class Sample>
Map resize_axis(std::span<const float> map, size_t width, size_t height, size_t new_len, Axis axis,
                Sample &&sample) {
    // Each row or column is copied into one contiguous buffer, so the samplers need not know the
    // axis. Along the width, a 640 x 480 map with a new length of 64 gives 480 lines and a 64 x
    // 480 result.
    const bool along_width = axis == Axis::width;
    const size_t out_w = along_width ? new_len : width;
    const size_t out_h = along_width ? height : new_len;
    const size_t in_len = along_width ? width : height;
    const size_t lines = along_width ? height : width;
    Map out(out_w * out_h);
    std::vector<float> line(in_len);
    for (size_t l = 0; l < lines; ++l) {
        for (size_t i = 0; i < in_len; ++i)
            line[i] = along_width ? map[l * width + i] : map[i * width + l];
        for (size_t j = 0; j < new_len; ++j) {
            const float v = sample(std::span<const float>(line), in_len, new_len, j);
            if (along_width)
                out[l * out_w + j] = v;
            else
                out[j * out_w + l] = v;
        }
    }
    return out;
}

} // namespace

// Builds a summed-area table over the map padded by k - 1 in both directions, so each window costs
// four lookups whatever k is. The result has the size of the input.
Map box_filter(std::span<const float> map, size_t width, size_t height, size_t k, bool normalise,
               bool zero_border) {
    // The window of x runs from x - half to x - half + k - 1. For k = 3 that is one pixel to each
    // side; for k = 4 it is two before and one after.
    const size_t half = k / 2;
    const size_t ew = width + k - 1, eh = height + k - 1;
    const size_t tw = ew + 1;
    // The extra first row and column stay 0, so sums touching the edge need no special case.
    // Doubles keep the small differences between large running totals.
    std::vector<double> table(tw * (eh + 1), 0.0);
    for (size_t j = 0; j < eh; ++j) {
        const auto sy = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(half);
        const bool row_out = sy < 0 || sy >= static_cast<std::ptrdiff_t>(height);
        for (size_t i = 0; i < ew; ++i) {
            const auto sx = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(half);
            const bool out_side = row_out || sx < 0 || sx >= static_cast<std::ptrdiff_t>(width);
            double p = 0.0;
            // Outside the map the value is a mirrored pixel, or stays 0 when `zero_border` is set.
            if (!out_side)
                p = map[static_cast<size_t>(sy) * width + static_cast<size_t>(sx)];
            else if (!zero_border)
                p = map[mirror(sy, height) * width + mirror(sx, width)];
            table[(j + 1) * tw + (i + 1)] =
                p + table[j * tw + (i + 1)] + table[(j + 1) * tw + i] - table[j * tw + i];
        }
    }
    Map out(width * height);
    const double area = static_cast<double>(k) * static_cast<double>(k);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            // The four corners leave just the window: the sum up to its far corner, less the parts
            // left of it and above it, plus the part that was taken away twice.
            double s = table[(y + k) * tw + (x + k)] - table[(y + k) * tw + x] -
                       table[y * tw + (x + k)] + table[y * tw + x];
            if (normalise) s /= area;
            out[y * width + x] = static_cast<float>(s);
        }
    }
    return out;
}

// Separable blur: a horizontal pass, then a vertical one over its result. With 27 taps that takes
// 54 products per pixel instead of 729.
Map gaussian_blur(std::span<const float> map, size_t width, size_t height, float sigma) {
    const double sized = rnd(8.0 * static_cast<double>(sigma) + 1.0);
    // Setting the lowest bit makes the length odd, so the kernel has a centre. A sigma of 3.2
    // gives 26.6, rounded to 27, hence r = 13; a sized value of 10 would become 11. A NaN sigma
    // gives length 1.
    const int64_t n = (std::isnan(sized) ? 0 : static_cast<int64_t>(sized)) | 1;
    const int64_t r = n / 2;
    std::vector<double> raw;
    double sum = 0.0;
    const double two_s2 = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
    for (int64_t d = -r; d <= r; ++d) {
        const double w = std::exp(-static_cast<double>(d * d) / two_s2);
        raw.push_back(w);
        sum += w;
    }
    std::vector<float> weights;
    // Dividing by the sum makes the weights add up to about 1, so flat areas keep their level. The
    // narrowing to float before the division is part of the exact result; moving it can change the
    // last bits.
    for (double w : raw)
        weights.push_back(static_cast<float>(static_cast<float>(w) / sum));

    Map horizontal(width * height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            float acc = 0.0f;
            // The mirroring also covers a kernel wider than the map, so no minimum size is needed
            // for the radius.
            for (int64_t d = -r; d <= r; ++d)
                acc += weights[static_cast<size_t>(d + r)] *
                       map[y * width + mirror(static_cast<std::ptrdiff_t>(x) + d, width)];
            horizontal[y * width + x] = acc;
        }
    }
    Map out(width * height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            float acc = 0.0f;
            for (int64_t d = -r; d <= r; ++d)
                acc += weights[static_cast<size_t>(d + r)] *
                       horizontal[mirror(static_cast<std::ptrdiff_t>(y) + d, height) * width + x];
            out[y * width + x] = acc;
        }
    }
    return out;
}

// Four times the centre less its four neighbours. At an edge the mirrored neighbour counts twice,
// at x = 0 the pixel at 1 for both sides, so a flat map gives 0 there as well.
Map laplacian(std::span<const float> map, size_t width, size_t height) {
    Map out(width * height);
    for (size_t y = 0; y < height; ++y) {
        const size_t up = mirror(static_cast<std::ptrdiff_t>(y) - 1, height);
        const size_t down = mirror(static_cast<std::ptrdiff_t>(y) + 1, height);
        for (size_t x = 0; x < width; ++x) {
            const size_t left = mirror(static_cast<std::ptrdiff_t>(x) - 1, width);
            const size_t right = mirror(static_cast<std::ptrdiff_t>(x) + 1, width);
            float v = 4.0f * map[y * width + x];
            v -= map[y * width + left];
            v -= map[y * width + right];
            v -= map[up * width + x];
            v -= map[down * width + x];
            out[y * width + x] = v;
        }
    }
    return out;
}

Map resize_area_1d(std::span<const float> map, size_t width, size_t height, size_t new_len,
                   Axis axis) {
    return resize_axis(map, width, height, new_len, axis,
                       [](std::span<const float> line, size_t in, size_t out, size_t j) {
                           // Output j averages the source span from j * q to (j + 1) * q, with
                           // partly covered pixels weighted by their share. From 5 to 2, q is 2.5
                           // and output 0 takes pixels 0 and 1 whole and half of pixel 2, divided
                           // by 2.5.
                           const double q = static_cast<double>(in) / static_cast<double>(out);
                           const double a = static_cast<double>(j) * q;
                           const double b = static_cast<double>(j + 1) * q;
                           const auto first = static_cast<size_t>(std::max(0.0, std::floor(a)));
                           // Rounding can push the end past the line, so it is capped at the
                           // length; the next step then keeps at least one candidate pixel.
                           size_t last = std::min(static_cast<size_t>(std::ceil(b)), in);
                           last = std::max(last, first + 1);
                           double sum = 0.0, weight = 0.0;
                           for (size_t l = first; l < last && l < in; ++l) {
                               const double o = std::min(b, static_cast<double>(l + 1)) -
                                                std::max(a, static_cast<double>(l));
                               if (o > 0.0) {
                                   sum += static_cast<double>(line[l]) * o;
                                   weight += o;
                               }
                           }
                           // No overlap, as with an empty source line, gives 0 instead of a
                           // division by zero.
                           return weight == 0.0 ? 0.0f : static_cast<float>(sum / weight);
                       });
}

Map resize_area(std::span<const float> map, size_t width, size_t height, size_t new_width,
                size_t new_height) {
    const Map across = resize_area_1d(map, width, height, new_width, Axis::width);
    // The intermediate map already has the new width, so that is the width passed to the second
    // pass.
    return resize_area_1d(across, new_width, height, new_height, Axis::height);
}

Map resize_linear_1d(std::span<const float> map, size_t width, size_t height, size_t new_len,
                     Axis axis) {
    return resize_axis(map, width, height, new_len, axis,
                       [](std::span<const float> line, size_t in, size_t out, size_t i) {
                           // Aligns pixel centres, not corners. From 2 to 4, output 0 falls at
                           // -0.25 and is clamped to 0, and output 1 falls at 0.25, giving three
                           // quarters of the first sample and one quarter of the second. Just two
                           // samples are read even when shrinking: from 8 to 2, output 0 uses
                           // samples 1 and 2.
                           double s = (static_cast<double>(i) + 0.5) *
                                          (static_cast<double>(in) / static_cast<double>(out)) -
                                      0.5;
                           // The line must hold at least one value, since in - 1 is unsigned.
                           s = std::clamp(s, 0.0, static_cast<double>(in - 1));
                           const auto i0 = static_cast<size_t>(std::floor(s));
                           const size_t i1 = std::min(i0 + 1, in - 1);
                           const auto t = static_cast<float>(s - static_cast<double>(i0));
                           return line[i1] * t + line[i0] * (1.0f - t);
                       });
}

Map resize_linear(std::span<const float> map, size_t width, size_t height, size_t new_width,
                  size_t new_height) {
    const Map across = resize_linear_1d(map, width, height, new_width, Axis::width);
    return resize_linear_1d(across, new_width, height, new_height, Axis::height);
}

Map resize_cubic_1d(std::span<const float> map, size_t width, size_t height, size_t new_len,
                    Axis axis) {
    return resize_axis(map, width, height, new_len, axis,
                       [](std::span<const float> line, size_t in, size_t out, size_t i) {
                           const double s =
                               (static_cast<double>(i) + 0.5) *
                                   (static_cast<double>(in) / static_cast<double>(out)) -
                               0.5;
                           // The position is not clamped here, just the indices of the taps, so t
                           // stays the true fraction. From 2 to 4, output 0 falls at -0.25: i0 is
                           // -1, t is 0.75, and the taps -2 to 1 read samples 0, 0, 0 and 1.
                           const double fl = std::floor(s);
                           const double t = s - fl;
                           const auto i0 = static_cast<int64_t>(fl);
                           const auto last = static_cast<int64_t>(in) - 1;
                           auto tap = [&](int64_t idx) {
                               return static_cast<double>(
                                   line[static_cast<size_t>(std::clamp<int64_t>(idx, 0, last))]);
                           };
                           double v = 0.0;
                           v = v + tap(i0 - 1) * cubic_kernel(t + 1.0);
                           v = v + tap(i0) * cubic_kernel(t);
                           v = v + tap(i0 + 1) * cubic_kernel(t - 1.0);
                           v = v + tap(i0 + 2) * cubic_kernel(t - 2.0);
                           // The outer weights are negative, so the result can overshoot the range
                           // of the source; it is not clamped.
                           return static_cast<float>(v);
                       });
}

Map resize_cubic(std::span<const float> map, size_t width, size_t height, size_t new_width,
                 size_t new_height) {
    const Map across = resize_cubic_1d(map, width, height, new_width, Axis::width);
    return resize_cubic_1d(across, new_width, height, new_height, Axis::height);
}

Map resize_nearest(std::span<const float> map, size_t width, size_t height, size_t new_width,
                   size_t new_height) {
    Map out(new_width * new_height);
    for (size_t y = 0; y < new_height; ++y) {
        // Takes the floor without the half-pixel shift of the linear and cubic versions: from 4 to
        // 2, rows 0 and 2 are chosen. The cap keeps a rounded-up quotient inside the map.
        const auto sy = std::min(
            static_cast<size_t>(std::floor(static_cast<double>(y) * static_cast<double>(height) /
                                           static_cast<double>(new_height))),
            height - 1);
        for (size_t x = 0; x < new_width; ++x) {
            const auto sx = std::min(
                static_cast<size_t>(std::floor(static_cast<double>(x) * static_cast<double>(width) /
                                               static_cast<double>(new_width))),
                width - 1);
            out[y * new_width + x] = map[sy * width + sx];
        }
    }
    return out;
}

// Sorts a copy once and serves all requested percentiles from it, in the order asked. Percents
// must lie between 0 and 100, because they become indices without a range check.
std::vector<float> percentiles_multi(std::span<const float> values,
                                     std::span<const double> percents) {
    std::vector<float> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end(),
              [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    std::vector<float> out;
    out.reserve(percents.size());
    const size_t n = sorted.size();
    for (double p : percents) {
        if (n == 0) {
            out.push_back(0.0f);
            continue;
        }
        if (n == 1) {
            out.push_back(sorted[0]);
            continue;
        }
        // The rank lies between two samples in general: for 4 values the 50th percentile has d =
        // 1.5, the mean of sorted values 1 and 2.
        const double d = static_cast<double>(n - 1) * (p / 100.0);
        const double lo = std::floor(d), hi = std::ceil(d);
        const auto vlo = sorted[static_cast<size_t>(lo)];
        const auto vhi = sorted[static_cast<size_t>(hi)];
        // Also keeps an infinite value out of the blend, where 0 times infinity would give NaN.
        if (lo == hi) {
            out.push_back(vlo);
        } else {
            const auto f = static_cast<float>(d - lo);
            out.push_back(f * vhi + (1.0f - f) * vlo);
        }
    }
    return out;
}

float percentile(std::span<const float> values, double percent) {
    const double one[] = {percent};
    return percentiles_multi(values, one)[0];
}

// Two passes in double: the mean first, then the squared distances from it. It divides by n, not n
// - 1, so the values 1 and 3 give mean 2 and variance 1.
std::pair<float, float> mean_var(std::span<const float> values) {
    if (values.empty()) return {0.0f, 0.0f};
    const auto n = static_cast<double>(values.size());
    double sum = 0.0;
    for (float v : values)
        sum += v;
    const double mean = sum / n;
    double sq = 0.0;
    for (float v : values)
        sq += (v - mean) * (v - mean);
    return {static_cast<float>(mean), static_cast<float>(sq / n)};
}

std::pair<uint32_t, uint32_t> salient_center(std::span<const float> map, size_t width,
                                             size_t height, uint32_t radius) {
    // The window side is 2 * radius + 1, at least 3 and at most the shorter side of the map: on 64
    // x 48, radius 10 gives 21 and radius 40 gives 48. Both sides must be at least 3, or the
    // bounds of the clamp would cross.
    const size_t k =
        std::clamp<size_t>(2 * static_cast<size_t>(radius) + 1, 3, std::min(width, height));
    // Pixels beyond the map count as 0, so with non-negative values a window hanging over the edge
    // gains nothing from outside.
    const Map sums = box_filter(map, width, height, k, false, true);
    size_t best_index = 0;
    float best = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < sums.size(); ++i) {
        // The strict comparison lets the first of equal sums win, in row order, and passes over
        // NaN. If no sum wins, the answer is (0, 0).
        if (sums[i] > best) {
            best = sums[i];
            best_index = i;
        }
    }
    return {static_cast<uint32_t>(best_index % width), static_cast<uint32_t>(best_index / width)};
}

Map saliency(std::span<const float> map, size_t width, size_t height) {
    const Map small = resize_area(map, width, height, kGrid, kGrid);
    std::vector<Complex> grid(kGrid * kGrid);
    for (size_t i = 0; i < grid.size(); ++i)
        grid[i] = Complex(small[i], 0.0);
    fft2(grid, false);

    Map log_amp(grid.size()), phase(grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const auto re = static_cast<float>(grid[i].real());
        const auto im = static_cast<float>(grid[i].imag());
        // The small term keeps the logarithm finite where a frequency has no amplitude.
        log_amp[i] = std::log(std::hypot(re, im) + 1e-8f);
        phase[i] = std::atan2(im, re);
    }
    // The residual below is what stands out from this 3 x 3 local mean of the log spectrum; the
    // smooth part common to the neighbourhood drops out.
    const Map average = box_filter(log_amp, kGrid, kGrid, 3, true, false);
    for (size_t i = 0; i < grid.size(); ++i) {
        const float residual = log_amp[i] - average[i];
        const float magnitude = std::exp(residual);
        // The new amplitude is joined to the original phase, which holds where things are in the
        // picture.
        grid[i] = Complex(magnitude * std::cos(phase[i]), magnitude * std::sin(phase[i]));
    }
    fft2(grid, true);

    Map energy(grid.size());
    // Divides by 4096 to undo the growth from the two unnormalised transforms.
    const double scale = 1.0 / static_cast<double>(kGrid * kGrid);
    for (size_t i = 0; i < grid.size(); ++i) {
        const auto re = static_cast<float>(grid[i].real() * scale);
        const auto im = static_cast<float>(grid[i].imag() * scale);
        energy[i] = re * re + im * im;
    }
    const Map blurred = gaussian_blur(energy, kGrid, kGrid, 3.2f);
    Map out = resize_linear(blurred, kGrid, kGrid, width, height);

    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (float v : out) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Written as a negation so that a NaN difference also lands here. A flat map, or one with
    // nothing but NaN, gives all zeros instead of noise stretched to full range.
    if (!(hi - lo > 1e-8f)) return Map(width * height, 0.0f);
    const float range = hi - lo;
    // The smallest value becomes 0 and the largest 1. NaNs were left out of the range and stay
    // NaN.
    for (float &v : out)
        v = (v - lo) / range;
    return out;
}

} // namespace saliency
