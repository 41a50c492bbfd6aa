// Fixed-point resampling passes: pairs of taps multiplied and added at once (pmaddwd), whole rows
// vertically, a pixel's channels side by side horizontally; AVX2 forms picked at run time.
#include "core/resample/fixed_taps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace resample::fixed {

Taps quantise(std::uint32_t in, const std::vector<std::uint32_t> &first,
              const std::vector<std::uint32_t> &count, const std::vector<float> &weights,
              std::size_t float_stride) {
    // Each position rounded to 14 bits first, the rounding left over added to the largest; taps
    // that round to zero at either end are then dropped (they add nothing to any sum), which
    // narrows the stride every pass walks.
    const std::size_t out = first.size();
    std::vector<std::int16_t> rounded;
    std::vector<std::size_t> at(out + 1, 0);
    std::vector<std::uint32_t> start(out), span(out);
    std::uint32_t widest = 1;
    for (std::size_t o = 0; o < out; ++o) {
        at[o] = rounded.size();
        const std::uint32_t n = std::max(count[o], 1u);
        int sum = 0;
        std::size_t largest = at[o];
        for (std::uint32_t k = 0; k < n; ++k) {
            const float f = k < count[o] ? weights[o * float_stride + k] : 0.0f;
            rounded.push_back(std::int16_t(std::lround(f * float(1 << kWeightBits))));
            sum += rounded.back();
            if (std::abs(rounded.back()) > std::abs(rounded[largest])) largest = rounded.size() - 1;
        }
        rounded[largest] = std::int16_t(rounded[largest] + ((1 << kWeightBits) - sum));
        std::uint32_t lo = 0, hi = n;
        while (lo + 1 < hi && rounded[at[o] + lo] == 0)
            ++lo;
        while (hi > lo + 1 && rounded[at[o] + hi - 1] == 0)
            --hi;
        start[o] = first[o] + lo;
        span[o] = hi - lo;
        at[o] += lo;
        widest = std::max(widest, span[o]);
    }
    Taps t;
    t.in = in;
    t.stride = (widest + 1) & ~1u;
    t.first.resize(out);
    t.weights.assign(out * t.stride, 0);
    for (std::size_t o = 0; o < out; ++o) {
        // Moved left when the pairs would run past the source; leading zeros make up the shift.
        std::uint32_t from = start[o];
        if (in >= t.stride && from + t.stride > in) from = in - t.stride;
        const std::uint32_t lead = start[o] - from;
        for (std::uint32_t k = 0; k < span[o] && lead + k < t.stride; ++k)
            t.weights[o * t.stride + lead + k] = rounded[at[o] + k];
        t.first[o] = from;
    }
    return t;
}

namespace {

inline std::uint8_t to_byte(std::int32_t acc, int shift) {
    const std::int32_t v = (acc + (1 << (shift - 1))) >> shift;
    return std::uint8_t(std::clamp(v, 0, 255));
}

// The low three or four bytes of `four` (sizes the compiler knows: no library call per pixel).
inline void store_channels(std::uint32_t four, std::uint32_t channels, std::uint8_t *out) {
    if (channels == 4) {
        std::memcpy(out, &four, 4);
    } else {
        std::memcpy(out, &four, 2);
        out[2] = std::uint8_t(four >> 16);
    }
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

#if defined(__x86_64__) && defined(__GNUC__)
#define WRENLO_FIXED_AVX2 1
// The wide forms below give the same integer sums as the SSE2 and plain loops (integer addition
// does not depend on its order), so which one runs never changes a byte.
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// 32 values per step; returns how many values it did (a multiple of 32).
__attribute__((target("avx2"))) std::size_t
vertical_avx2(const std::uint8_t *const *rows, const std::int16_t *weights, std::uint32_t stride,
              std::size_t values, int shift, std::int16_t *out16, std::uint8_t *out8) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    std::size_t i = 0;
    for (; i + 32 <= values; i += 32) {
        __m256i acc[4] = {zero, zero, zero, zero};
        for (std::uint32_t k = 0; k < stride; k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[k] + i));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[k + 1] + i));
            std::int32_t pair;
            std::memcpy(&pair, weights + k, sizeof pair);
            const __m256i w = _mm256_set1_epi32(pair);
            // Bytes of the two rows interleaved, then widened: a0 b0 a1 b1 ... as 16-bit pairs.
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        for (auto &a : acc)
            a = _mm256_sra_epi32(_mm256_add_epi32(a, half), count);
        // Unpacking and packing both work within each 16-byte half: lo holds values 0-7 and
        // 16-23, hi 8-15 and 24-31.
        const __m256i lo = _mm256_packs_epi32(acc[0], acc[1]);
        const __m256i hi = _mm256_packs_epi32(acc[2], acc[3]);
        if (out16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out16 + i),
                                _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out16 + i + 16),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out8 + i), _mm256_packus_epi16(lo, hi));
        }
    }
    return i;
}

// Four taps of one output pixel per step, two in each 16-byte half: each half loads the two
// pixels of its pair of taps and shuffles them to r0 r1 g0 g1 b0 b1 (a0 a1). For three channels
// the second half loads from two values before its pair, so no load reaches past the last tap.
__attribute__((target("avx2"))) void horizontal_i16_avx2(const std::int16_t *row, const Taps &taps,
                                                         std::uint32_t channels,
                                                         std::uint32_t out_width, int shift,
                                                         std::uint8_t *out) {
    const __m256i order =
        channels == 4 ? _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                         8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15)
                      : _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15, 4, 5,
                                         10, 11, 6, 7, 12, 13, 8, 9, 14, 15, 0, 1, 2, 3);
    const std::ptrdiff_t back = channels == 4 ? 0 : 2; // the second half's load, before its pair
    const std::uint32_t groups = taps.stride / 4 * 4;
    const std::int16_t *const weights = taps.weights.data();
    const std::uint32_t *const firsts = taps.first.data();
    const std::uint32_t stride = taps.stride;
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const std::int16_t *w = weights + std::size_t(x) * stride;
        const std::int16_t *p = row + std::size_t(firsts[x]) * channels;
        __m256i acc = _mm256_setzero_si256();
        std::uint32_t k = 0;
        for (; k < groups; k += 4) {
            const std::int16_t *pk = p + std::size_t(k) * channels;
            const __m256i px = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pk))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(pk + 2 * channels - back)), 1);
            std::int32_t w01, w23;
            std::memcpy(&w01, w + k, sizeof w01);
            std::memcpy(&w23, w + k + 2, sizeof w23);
            const __m256i pw =
                _mm256_blend_epi32(_mm256_set1_epi32(w01), _mm256_set1_epi32(w23), 0xF0);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, order), pw));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        if (k < stride) {
            // The last pair when the stride is not a multiple of four: the pair loaded from
            // `back` values before it, shuffled as the second half.
            const std::int16_t *pk = p + std::size_t(k) * channels - back;
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pk));
            std::int32_t w01;
            std::memcpy(&w01, w + k, sizeof w01);
            sum = _mm_add_epi32(
                sum, _mm_madd_epi16(_mm_shuffle_epi8(px, _mm256_extracti128_si256(order, 1)),
                                    _mm_set1_epi32(w01)));
        }
        const __m128i v = _mm_sra_epi32(_mm_add_epi32(sum, half), count);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
        const std::uint32_t four = std::uint32_t(_mm_cvtsi128_si32(bytes));
        store_channels(four, channels, out + std::size_t(x) * channels);
    }
}
#endif

} // namespace

void vertical(const std::uint8_t *const *rows, const std::int16_t *weights, std::uint32_t stride,
              std::size_t values, int shift, std::int16_t *out16, std::uint8_t *out8) {
    std::size_t i = 0;
#if defined(WRENLO_FIXED_AVX2)
    if (has_avx2()) i = vertical_avx2(rows, weights, stride, values, shift, out16, out8);
#endif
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
    store_channels(four, channels, out);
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
                const __m128i px =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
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
#if defined(WRENLO_FIXED_AVX2)
    // The three-channel shuffle reads two values before a pair from the second pair on.
    if ((channels == 3 || channels == 4) && taps.in >= taps.stride && taps.stride >= 4 &&
        has_avx2()) {
        horizontal_i16_avx2(row, taps, channels, out_width, shift, out);
        return;
    }
#endif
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
