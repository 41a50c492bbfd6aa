// Fixed-point resampling passes: pairs of taps multiplied and added at once (pmaddwd), whole
// rows at a time vertically, a pixel's channels side by side horizontally.
#include "core/resample/fixed_taps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace resample::fixed {

Taps quantise(std::uint32_t in, const std::vector<std::uint32_t> &first,
              const std::vector<std::uint32_t> &count, const std::vector<float> &weights,
              std::size_t float_stride) {
    Taps t;
    t.in = in;
    std::uint32_t widest = 1;
    for (std::uint32_t c : count)
        widest = std::max(widest, c);
    t.stride = (widest + 1) & ~1u;
    const std::size_t out = first.size();
    t.first.resize(out);
    t.weights.assign(out * t.stride, 0);
    for (std::size_t o = 0; o < out; ++o) {
        const std::uint32_t n = std::min(count[o], t.stride);
        // Moved left when the pairs would run past the source; leading zeros make up the shift.
        std::uint32_t start = first[o];
        if (in >= t.stride && start + t.stride > in) start = in - t.stride;
        const std::uint32_t lead = first[o] - start;
        std::int16_t *w = &t.weights[o * t.stride];
        int sum = 0;
        std::uint32_t largest = lead;
        for (std::uint32_t k = 0; k < n && lead + k < t.stride; ++k) {
            const float f = weights[o * float_stride + k];
            w[lead + k] = std::int16_t(std::lround(f * float(1 << kWeightBits)));
            sum += w[lead + k];
            if (std::abs(w[lead + k]) > std::abs(w[largest])) largest = lead + k;
        }
        w[largest] = std::int16_t(w[largest] + ((1 << kWeightBits) - sum));
        t.first[o] = start;
    }
    return t;
}

namespace {

inline std::uint8_t to_byte(std::int32_t acc, int shift) {
    const std::int32_t v = (acc + (1 << (shift - 1))) >> shift;
    return std::uint8_t(std::clamp(v, 0, 255));
}

inline std::int16_t to_i16(std::int32_t acc, int shift) {
    const std::int32_t v = (acc + (1 << (shift - 1))) >> shift;
    return std::int16_t(std::clamp(v, -32768, 32767));
}

#if defined(__SSE2__)
inline __m128i pair_weights(const std::int16_t *w) {
    return _mm_set1_epi32(int(std::uint16_t(w[0]) | std::uint32_t(std::uint16_t(w[1])) << 16));
}

inline __m128i round_shift(__m128i acc, int shift) {
    return _mm_sra_epi32(_mm_add_epi32(acc, _mm_set1_epi32(1 << (shift - 1))),
                         _mm_cvtsi32_si128(shift));
}
#endif

} // namespace

void vertical(const std::uint8_t *const *rows, const std::int16_t *weights, std::uint32_t stride,
              std::size_t values, int shift, std::int16_t *out16, std::uint8_t *out8) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= values; i += 16) {
        __m128i acc[4] = {zero, zero, zero, zero};
        for (std::uint32_t k = 0; k < stride; k += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k + 1] + i));
            const __m128i w = pair_weights(weights + k);
            const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
            const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
            acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), w));
            acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), w));
            acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), w));
            acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), w));
        }
        const __m128i lo = _mm_packs_epi32(round_shift(acc[0], shift), round_shift(acc[1], shift));
        const __m128i hi = _mm_packs_epi32(round_shift(acc[2], shift), round_shift(acc[3], shift));
        if (out16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out16 + i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out16 + i + 8), hi);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out8 + i), _mm_packus_epi16(lo, hi));
        }
    }
#endif
    for (; i < values; ++i) {
        std::int32_t acc = 0;
        for (std::uint32_t k = 0; k < stride; ++k)
            acc += std::int32_t(weights[k]) * rows[k][i];
        if (out16)
            out16[i] = to_i16(acc, shift);
        else
            out8[i] = to_byte(acc, shift);
    }
}

namespace {

// The plain form of both horizontal passes: the same integer sums, any channel count, taps
// clipped to the source where it is narrower than the stride.
template <class T>
void horizontal_plain(const T *row, const Taps &taps, std::uint32_t channels,
                      std::uint32_t out_width, int shift, std::uint8_t *out) {
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const std::int16_t *w = &taps.weights[std::size_t(x) * taps.stride];
        const std::uint32_t first = taps.first[x];
        const std::uint32_t n = std::min(taps.stride, taps.in - first);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int32_t acc = 0;
            for (std::uint32_t k = 0; k < n; ++k)
                acc += std::int32_t(w[k]) * row[std::size_t(first + k) * channels + c];
            out[std::size_t(x) * channels + c] = to_byte(acc, shift);
        }
    }
}

#if defined(__SSE2__)
// Three or four channels of one output pixel in one register: the bytes written are the low
// `channels` of the four sums packed down.
inline void store_pixel(__m128i acc, int shift, std::uint32_t channels, std::uint8_t *out) {
    const __m128i v = round_shift(acc, shift);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    const std::uint32_t four = std::uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &four, channels);
}
#endif

} // namespace

void horizontal_u8(const std::uint8_t *row, const Taps &taps, std::uint32_t channels,
                   std::uint32_t out_width, std::uint8_t *out) {
#if defined(__SSE2__)
    if (channels == 4 && taps.in >= taps.stride) {
        const __m128i zero = _mm_setzero_si128();
        for (std::uint32_t x = 0; x < out_width; ++x) {
            const std::int16_t *w = &taps.weights[std::size_t(x) * taps.stride];
            const std::uint8_t *p = row + std::size_t(taps.first[x]) * 4;
            __m128i acc = zero;
            for (std::uint32_t k = 0; k < taps.stride; k += 2, p += 8) {
                // Two pixels r0 g0 b0 a0 r1 g1 b1 a1, paired per channel: r0 r1 g0 g1 ...
                const __m128i px = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
                const __m128i paired = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
                acc = _mm_add_epi32(acc, _mm_madd_epi16(paired, pair_weights(w + k)));
            }
            store_pixel(acc, kWeightBits, 4, out + std::size_t(x) * 4);
        }
        return;
    }
#endif
    horizontal_plain(row, taps, channels, out_width, kWeightBits, out);
}

void horizontal_i16(const std::int16_t *row, const Taps &taps, std::uint32_t channels,
                    std::uint32_t out_width, int shift, std::uint8_t *out) {
#if defined(__SSE2__)
    if ((channels == 3 || channels == 4) && taps.in >= taps.stride) {
        for (std::uint32_t x = 0; x < out_width; ++x) {
            const std::int16_t *w = &taps.weights[std::size_t(x) * taps.stride];
            const std::int16_t *p = row + std::size_t(taps.first[x]) * channels;
            __m128i acc = _mm_setzero_si128();
            for (std::uint32_t k = 0; k < taps.stride; k += 2, p += 2 * channels) {
                // Four values from each of two pixels (the fourth of a 3-channel pixel is the
                // next one's first and is summed into a lane that is never stored).
                const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
                const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + channels));
                acc = _mm_add_epi32(acc,
                                    _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair_weights(w + k)));
            }
            store_pixel(acc, shift, channels, out + std::size_t(x) * channels);
        }
        return;
    }
#endif
    horizontal_plain(row, taps, channels, out_width, shift, out);
}

} // namespace resample::fixed
