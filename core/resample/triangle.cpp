// Separable triangle resampling of RGBA images.
#include "core/resample/triangle.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace resample {

namespace {

struct Taps {
    size_t first = 0;
    std::vector<float> weights;
};

// Triangle-filter taps of every output index along one axis.
std::vector<Taps> triangle_taps(uint32_t in, uint32_t out) {
    const float ratio = static_cast<float>(in) / static_cast<float>(out);
    const float scale = std::max(ratio, 1.0f);
    const float support = scale; // the triangle reaches one source pixel, widened when shrinking
    std::vector<Taps> taps(out);
    for (uint32_t o = 0; o < out; ++o) {
        float centre = (static_cast<float>(o) + 0.5f) * ratio;
        const auto left = static_cast<int64_t>(
            std::clamp(std::floor(centre - support), 0.0f, static_cast<float>(in - 1)));
        const auto right = static_cast<int64_t>(std::clamp(
            std::ceil(centre + support), static_cast<float>(left + 1), static_cast<float>(in)));
        centre -= 0.5f;
        float sum = 0.0f;
        Taps& t = taps[o];
        t.first = static_cast<size_t>(left);
        for (int64_t i = left; i < right; ++i) {
            const float x = std::abs((static_cast<float>(i) - centre) / scale);
            const float w = x < 1.0f ? 1.0f - x : 0.0f;
            t.weights.push_back(w);
            sum += w;
        }
        if (sum > 0.0f)
            for (float& w : t.weights)
                w /= sum;
        // Taps of weight zero add exactly nothing to the sums: drop those at both ends.
        std::size_t lead = 0;
        while (lead + 1 < t.weights.size() && t.weights[lead] == 0.0f)
            ++lead;
        std::size_t end = t.weights.size();
        while (end > lead + 1 && t.weights[end - 1] == 0.0f)
            --end;
        t.weights.erase(t.weights.begin() + std::ptrdiff_t(end), t.weights.end());
        t.weights.erase(t.weights.begin(), t.weights.begin() + std::ptrdiff_t(lead));
        t.first += lead;
    }
    return taps;
}

// std::round (halves away from zero) then the clamp to 0..255, without the library call: for a
// sum below 256 the truncation and the fraction left over are exact.
inline uint8_t round_to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

#if defined(__SSE2__)
// `round_to_byte` of four sums at once: NaN and anything not above zero to 0, anything from 255
// up to 255, else the truncation plus one when the fraction left over is at least a half.
inline __m128i round_to_bytes(__m128 v) {
    // maxps hands back its second operand when the first is NaN.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(clamped);
    const __m128 fraction = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    return _mm_sub_epi32(whole, up); // a true comparison is all ones, that is -1
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define WRENLO_TRIANGLE_AVX2 1
bool cpu_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// `vertical_sums` eight values to a register, 32 a step: each value still gets its taps'
// products added one after the other from zero (no fused multiply-add: this target has none),
// so the same floats. Returns how many values it did (a multiple of 32).
__attribute__((target("avx2"))) size_t vertical_sums_avx2(const uint8_t* first, size_t stride,
                                                          size_t row_values, const Taps& t,
                                                          float* sums) {
    const size_t taps = t.weights.size();
    size_t i = 0;
    for (; i + 32 <= row_values; i += 32) {
        __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                         _mm256_setzero_ps()};
        for (size_t k = 0; k < taps; ++k) {
            const __m256 w = _mm256_set1_ps(t.weights[k]);
            const uint8_t* const at = first + k * stride + i;
            for (int q = 0; q < 4; ++q) {
                const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + q * 8));
                const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
                acc[q] = _mm256_add_ps(acc[q], _mm256_mul_ps(w, v));
            }
        }
        for (int q = 0; q < 4; ++q)
            _mm256_storeu_ps(sums + i + size_t(q) * 8, acc[q]);
    }
    return i;
}
#endif

// The vertical sums of one output row: for each value, the taps added in their order starting
// from zero. Values are independent, so they are summed eight or four at a time where the
// processor has wide floats: the same products and additions in the same order, hence the same
// floats.
// `stride` is the distance between source rows, `row_values` the values summed in each.
void vertical_sums(const uint8_t* rgba, size_t stride, size_t row_values, const Taps& t,
                   float* sums) {
    const size_t taps = t.weights.size();
    const uint8_t* const first = rgba + t.first * stride;
    size_t i = 0;
#if defined(WRENLO_TRIANGLE_AVX2)
    if (cpu_has_avx2()) i = vertical_sums_avx2(first, stride, row_values, t, sums);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= row_values; i += 16) {
        __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (size_t k = 0; k < taps; ++k) {
            const __m128 w = _mm_set1_ps(t.weights[k]);
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k * stride + i));
            const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
            const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
            const __m128 v[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)),
                                 _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)),
                                 _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)),
                                 _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))};
            for (int q = 0; q < 4; ++q)
                acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(w, v[q]));
        }
        for (int q = 0; q < 4; ++q)
            _mm_storeu_ps(sums + i + size_t(q) * 4, acc[q]);
    }
#endif
    for (; i < row_values; ++i) {
        float acc = 0.0f;
        for (size_t k = 0; k < taps; ++k)
            acc += t.weights[k] * static_cast<float>(first[k * stride + i]);
        sums[i] = acc;
    }
}

// Both passes run one output row at a time: the vertical sums of a row (the same sums in the
// same order as a whole-image pass) stay in cache while the horizontal pass reads them. The
// horizontal pass writes the first `Kept` channels of each pixel: 4 gives RGBA, 3 drops alpha
// (each channel is filtered on its own, so R, G and B are the bytes of the RGBA result).
// Output rows `first` to `last` (excluded) only: each row is made from the source alone, so
// pieces made apart put together the same bytes. Source rows lie `stride` values apart.
template <int Kept>
void triangle_rows(const uint8_t* rgba, size_t stride, uint32_t width, uint32_t height,
                   uint32_t out_width, uint32_t out_height, uint8_t* out, uint32_t first = 0,
                   uint32_t last = UINT32_MAX) {
    const auto vertical = triangle_taps(height, out_height);
    const auto horizontal = triangle_taps(width, out_width);
    const size_t row_values = size_t(width) * 4;
    std::vector<float> mid(row_values);
    for (uint32_t y = first; y < std::min(last, out_height); ++y) {
        vertical_sums(rgba, stride, row_values, vertical[y], mid.data());
        uint8_t* const out_row = out + size_t(y) * out_width * Kept;
        for (uint32_t x = 0; x < out_width; ++x) {
            const Taps& h = horizontal[x];
            const float* const in_px = mid.data() + h.first * 4;
#if defined(__SSE2__)
            // The four channels of a pixel side by side: one 4-wide product and sum per tap.
            __m128 sum = _mm_setzero_ps();
            for (size_t k = 0; k < h.weights.size(); ++k)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(h.weights[k]),
                                                 _mm_loadu_ps(in_px + k * 4)));
            alignas(16) std::int32_t bytes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(bytes), round_to_bytes(sum));
            for (int c = 0; c < Kept; ++c)
                out_row[size_t(x) * Kept + c] = static_cast<uint8_t>(bytes[c]);
#else
            float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (size_t k = 0; k < h.weights.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    acc[c] += h.weights[k] * in_px[k * 4 + c];
            for (int c = 0; c < Kept; ++c)
                out_row[size_t(x) * Kept + c] = round_to_byte(acc[c]);
#endif
        }
    }
}

} // namespace

common::PixelBytes triangle_rgba(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                 uint32_t out_width, uint32_t out_height) {
    common::PixelBytes out(size_t(out_width) * out_height * 4);
    triangle_rows<4>(rgba.data(), size_t(width) * 4, width, height, out_width, out_height,
                     out.data());
    return out;
}

common::PixelBytes triangle_rgba_region(std::span<const uint8_t> rgba, uint32_t image_width,
                                        uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                                        uint32_t out_width, uint32_t out_height) {
    common::PixelBytes out(size_t(out_width) * out_height * 4);
    triangle_rows<4>(rgba.data() + (size_t(y0) * image_width + x0) * 4, size_t(image_width) * 4,
                     width, height, out_width, out_height, out.data());
    return out;
}

std::vector<uint8_t> triangle_rgba_to_rgb(std::span<const uint8_t> rgba, uint32_t width,
                                          uint32_t height, uint32_t out_width,
                                          uint32_t out_height) {
    std::vector<uint8_t> out(size_t(out_width) * out_height * 3);
    triangle_rows<3>(rgba.data(), size_t(width) * 4, width, height, out_width, out_height,
                     out.data());
    return out;
}

std::vector<uint8_t> triangle_rgba_to_rgb_in_pieces(std::span<const uint8_t> rgba, uint32_t width,
                                                    uint32_t height, uint32_t out_width,
                                                    uint32_t out_height, unsigned pieces) {
    std::vector<uint8_t> out(size_t(out_width) * out_height * 3);
    pieces = std::clamp(pieces, 1u, std::max(out_height, 1u));
    const uint32_t rows = (out_height + pieces - 1) / pieces;
    const size_t stride = size_t(width) * 4;
    std::vector<std::jthread> helpers;
    uint32_t first = rows; // this thread makes the first piece, after starting the others
    try {
        for (; first < out_height; first += rows)
            helpers.emplace_back([&, first] {
                triangle_rows<3>(rgba.data(), stride, width, height, out_width, out_height,
                                 out.data(), first, first + rows);
            });
    } catch (const std::system_error&) {
        // No thread to spare: the pieces not started are made here.
    }
    triangle_rows<3>(rgba.data(), stride, width, height, out_width, out_height, out.data(), 0,
                     rows);
    if (first < out_height)
        triangle_rows<3>(rgba.data(), stride, width, height, out_width, out_height, out.data(),
                         first, out_height);
    helpers.clear(); // joins them
    return out;
}

} // namespace resample
