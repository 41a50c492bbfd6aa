// Pillow-exact bicubic resampling: double-precision coefficients turned into 22-bit fixed point,
// then a horizontal and a vertical pass of integer multiply-adds.
#include "core/pil_resize/pil_resize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pil_resize {

namespace {

// Resizes interleaved RGB images with a bicubic filter in two passes, first along the rows and
// then along the columns. For each axis a table gives every output position a window of input
// positions and their fixed-point weights. The first pass fills a buffer of target width and
// source height, which the second reduces to the target height. Both passes round and clamp to 8
// bits, so the order of the passes and the intermediate rounding are part of the exact result.
constexpr int kPrecisionBits = 22;

// Cubic kernel that is zero from distance 2 on: it gives 1 at 0, 0.5625 at 0.5 and -0.0625 at 1.5.
// The negative part is why sums can leave the range 0 to 255.
double bicubic(double x) {
    constexpr double a = -0.5;
    if (x < 0.0) x = -x;
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
    if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
    return 0.0;
}

std::int32_t to_fixed(double w) {
    double scaled = w * double(1 << kPrecisionBits);
    // Adding half with the sign of w makes the truncating cast round to nearest, halves away from
    // zero: a weight of 0.5 becomes 2097152.
    scaled += w < 0 ? -0.5 : 0.5;
    // Clamped before the cast because converting an out-of-range double to an integer is
    // undefined.
    scaled = std::clamp(scaled, double(std::numeric_limits<std::int32_t>::min()),
                        double(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(scaled);
}

std::uint8_t clip8(std::int32_t acc) {
    // The shift rounds down, so the caller must already have added one half to the sum.
    std::int32_t v = acc >> kPrecisionBits;
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

CoefficientTable precompute(std::uint32_t input_size, std::uint32_t output_size) {
    CoefficientTable table;
    if (output_size == 0) return table;
    const double scale = double(input_size) / double(output_size);
    // When shrinking, the kernel is stretched by the scale so that every input pixel contributes;
    // when enlarging it keeps its natural width.
    const double filterscale = std::max(scale, 1.0);
    const double support = 2.0 * filterscale;
    // Upper bound for any window, used as the row length of the weight table. Going from 4 to 2
    // pixels, the scale is 2, the support 4 and ksize 9.
    table.ksize = static_cast<std::uint32_t>(2 * std::ceil(support) + 1);
    table.windows.resize(output_size);
    table.weights.assign(std::size_t(output_size) * table.ksize, 0);
    std::vector<double> w(table.ksize);
    for (std::uint32_t i = 0; i < output_size; ++i) {
        const double center = (i + 0.5) * scale;
        const double first_d = center - support + 0.5;
        const double end_d = center + support + 0.5;
        // Windows are cut at the image edge. For 4 to 2 pixels, output 0 has its centre at 1.0, so
        // -2.5 to 5.5 becomes first 0, end 4 and count 4.
        std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(first_d), 0);
        std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(end_d), input_size);
        std::int64_t count = end < first ? 0 : end - first;
        count = std::min<std::int64_t>(count, table.ksize);
        double total = 0.0;
        for (std::int64_t j = 0; j < count; ++j) {
            w[j] = bicubic((double(first + j) - center + 0.5) / filterscale);
            total += w[j];
        }
        std::int32_t *row = &table.weights[std::size_t(i) * table.ksize];
        for (std::int64_t j = 0; j < count; ++j) {
            // Dividing by the sum makes the weights add up to 1 even for a cut window, which keeps
            // flat areas at their brightness near the edges.
            double v = total != 0.0 ? w[j] / total : w[j];
            row[j] = to_fixed(v);
        }
        table.windows[i] =
            Window{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)};
    }
    return table;
}

Result<std::vector<std::uint8_t>> resize_rgb_bicubic(std::span<const std::uint8_t> source,
                                                     std::uint32_t source_width,
                                                     std::uint32_t source_height,
                                                     std::uint32_t target_width,
                                                     std::uint32_t target_height) {
    if (source.size() != std::size_t(source_width) * source_height * 3)
        return fail(Errc::invalid_argument, "tampon source de taille inattendue");

    // One half in fixed point; starting each sum with it makes the final shift round to nearest.
    const std::int32_t half = 1 << (kPrecisionBits - 1);
    const CoefficientTable horizontal = precompute(source_width, target_width);
    std::vector<std::uint8_t> middle(std::size_t(target_width) * source_height * 3, 0);
    for (std::uint32_t y = 0; y < source_height; ++y) {
        const std::uint8_t *in_row = source.data() + std::size_t(y) * source_width * 3;
        std::uint8_t *out_row = middle.data() + std::size_t(y) * target_width * 3;
        for (std::uint32_t x = 0; x < target_width; ++x) {
            const Window window = horizontal.windows[x];
            // A source dimension of 0 gives empty windows, and the pixels then keep their initial
            // 0.
            if (window.count == 0) continue;
            const std::int32_t *k = &horizontal.weights[std::size_t(x) * horizontal.ksize];
            // With weights summing to 1 the largest flat value is 255 * 2^22 = 1069547520, about
            // half the 32-bit range, which leaves room for the kernel's overshoot.
            std::int32_t acc[3] = {half, half, half};
            for (std::uint32_t j = 0; j < window.count; ++j) {
                const std::uint8_t *px = in_row + std::size_t(window.first + j) * 3;
                acc[0] += k[j] * px[0];
                acc[1] += k[j] * px[1];
                acc[2] += k[j] * px[2];
            }
            for (int c = 0; c < 3; ++c)
                out_row[std::size_t(x) * 3 + c] = clip8(acc[c]);
        }
    }

    const CoefficientTable vertical = precompute(source_height, target_height);
    std::vector<std::uint8_t> out(std::size_t(target_width) * target_height * 3, 0);
    const std::size_t stride = std::size_t(target_width) * 3;
    for (std::uint32_t y = 0; y < target_height; ++y) {
        const Window window = vertical.windows[y];
        if (window.count == 0) continue;
        const std::int32_t *k = &vertical.weights[std::size_t(y) * vertical.ksize];
        std::uint8_t *out_row = out.data() + std::size_t(y) * stride;
        // Runs over bytes, not pixels: stepping by whole rows stays in the same colour channel, so
        // one loop serves all three.
        for (std::size_t i = 0; i < stride; ++i) {
            std::int32_t acc = half;
            for (std::uint32_t j = 0; j < window.count; ++j)
                acc += k[j] * middle[std::size_t(window.first + j) * stride + i];
            out_row[i] = clip8(acc);
        }
    }
    return out;
}

} // namespace pil_resize
