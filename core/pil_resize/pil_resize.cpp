// Pillow-exact bicubic resampling: double-precision coefficients turned into 22-bit fixed point,
// then a horizontal and a vertical pass of integer multiply-adds.
#include "core/pil_resize/pil_resize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pil_resize {

namespace {

constexpr int kPrecisionBits = 22;

double bicubic(double x) {
    constexpr double a = -0.5;
    if (x < 0.0) x = -x;
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
    if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
    return 0.0;
}

std::int32_t to_fixed(double w) {
    double scaled = w * double(1 << kPrecisionBits);
    scaled += w < 0 ? -0.5 : 0.5;
    scaled = std::clamp(scaled, double(std::numeric_limits<std::int32_t>::min()),
                        double(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(scaled);
}

std::uint8_t clip8(std::int32_t acc) {
    std::int32_t v = acc >> kPrecisionBits;
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

#if defined(__x86_64__) && defined(__GNUC__)
bool cpu_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

__attribute__((target("avx2"))) std::size_t
add_weighted_row_avx2(std::int32_t *acc, const std::uint8_t *row, std::int32_t weight,
                      std::size_t count) {
    const __m256i w = _mm256_set1_epi32(weight);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + i)));
        __m256i *at = reinterpret_cast<__m256i *>(acc + i);
        _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_mullo_epi32(v, w)));
    }
    return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The horizontal sums of one output pixel, two taps to a register: lanes 0-2 take the first
// tap's R, G and B, lanes 4-6 the second's (lanes 3 and 7 a zero). `in` must be readable for
// 8 bytes at each pair of taps: the caller keeps the last taps of a buffer for the plain loop.
// Returns the taps done (even).
__attribute__((target("avx2"))) std::uint32_t
horizontal_pairs_avx2(const std::uint8_t *in, const std::int32_t *k, std::uint32_t pairs_of_taps,
                      std::int32_t acc[3]) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i sum = _mm256_setzero_si256();
    std::uint32_t j = 0;
    for (; j < 2 * pairs_of_taps; j += 2) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + j * 3));
        const __m256i v = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(bytes, spread));
        const __m256i w = _mm256_set_m128i(_mm_set1_epi32(k[j + 1]), _mm_set1_epi32(k[j]));
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(v, w));
    }
    const __m128i both =
        _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), both);
    for (int c = 0; c < 3; ++c)
        acc[c] += lanes[c];
    return j;
}
#endif

// `acc[i] += weight * row[i]` for `count` values. Integer sums do not depend on how they are
// grouped, so the wide form gives the same bytes.
void add_weighted_row(std::int32_t *acc, const std::uint8_t *row, std::int32_t weight,
                      std::size_t count) {
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (cpu_has_avx2()) i = add_weighted_row_avx2(acc, row, weight, count);
#endif
    for (; i < count; ++i)
        acc[i] += weight * row[i];
}

} // namespace

CoefficientTable precompute(std::uint32_t input_size, std::uint32_t output_size) {
    CoefficientTable table;
    if (output_size == 0) return table;
    const double scale = double(input_size) / double(output_size);
    const double filterscale = std::max(scale, 1.0);
    const double support = 2.0 * filterscale;
    table.ksize = static_cast<std::uint32_t>(2 * std::ceil(support) + 1);
    table.windows.resize(output_size);
    table.weights.assign(std::size_t(output_size) * table.ksize, 0);
    std::vector<double> w(table.ksize);
    for (std::uint32_t i = 0; i < output_size; ++i) {
        const double center = (i + 0.5) * scale;
        const double first_d = center - support + 0.5;
        const double end_d = center + support + 0.5;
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

    const std::int32_t half = 1 << (kPrecisionBits - 1);
    const CoefficientTable horizontal = precompute(source_width, target_width);
    std::vector<std::uint8_t> middle(std::size_t(target_width) * source_height * 3, 0);
#if defined(__x86_64__) && defined(__GNUC__)
    const bool wide = cpu_has_avx2();
#endif
    for (std::uint32_t y = 0; y < source_height; ++y) {
        const std::uint8_t *in_row = source.data() + std::size_t(y) * source_width * 3;
        std::uint8_t *out_row = middle.data() + std::size_t(y) * target_width * 3;
        for (std::uint32_t x = 0; x < target_width; ++x) {
            const Window window = horizontal.windows[x];
            if (window.count == 0) continue;
            const std::int32_t *k = &horizontal.weights[std::size_t(x) * horizontal.ksize];
            std::int32_t acc[3] = {half, half, half};
            std::uint32_t j = 0;
#if defined(__x86_64__) && defined(__GNUC__)
            // Pairs of taps read 8 bytes: only those that stay inside the source buffer.
            if (wide) {
                const std::size_t at = std::size_t(in_row - source.data()) + window.first * 3;
                std::uint32_t pairs = window.count / 2;
                while (pairs > 0 && at + (pairs - 1) * 6 + 8 > source.size())
                    --pairs;
                j = horizontal_pairs_avx2(in_row + std::size_t(window.first) * 3, k, pairs, acc);
            }
#endif
            for (; j < window.count; ++j) {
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
    // A whole output row at a time, one source row after the other: each value gets the same
    // products added in the same order as tap by tap, reading the rows in turn.
    std::vector<std::int32_t> acc(stride);
    for (std::uint32_t y = 0; y < target_height; ++y) {
        const Window window = vertical.windows[y];
        if (window.count == 0) continue;
        const std::int32_t *k = &vertical.weights[std::size_t(y) * vertical.ksize];
        std::uint8_t *out_row = out.data() + std::size_t(y) * stride;
        std::fill(acc.begin(), acc.end(), half);
        for (std::uint32_t j = 0; j < window.count; ++j)
            add_weighted_row(acc.data(), middle.data() + std::size_t(window.first + j) * stride,
                             k[j], stride);
        for (std::size_t i = 0; i < stride; ++i)
            out_row[i] = clip8(acc[i]);
    }
    return out;
}

} // namespace pil_resize
