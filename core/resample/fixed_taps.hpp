// Fixed-point separable resampling: taps quantised once per size to 14-bit integers, integer
// passes (AVX2 or SSE2 where the processor has them, the same sums without).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace resample::fixed {

inline constexpr int kWeightBits = 14; // a weight of 1.0 is 1 << 14

/// The taps of every output position of one axis: `stride` weights each (an even count, zeros
/// past the filter's reach), the first source index of each, and first + stride <= the source
/// size whenever the source has at least `stride` samples (the vector passes read whole pairs).
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::int16_t> weights; // out x stride
    std::uint32_t stride = 0;
    std::uint32_t in = 0;
};

/// Taps from floating weights already normalised to sum 1 (`count[o]` of them for output `o`,
/// at `weights[o * float_stride]`): each rounded to 14 bits, the rounding left over added to the
/// largest so every position sums to exactly 1 << 14 (a flat image stays flat); taps rounding to
/// zero at either end of a position are dropped before the stride is chosen.
Taps quantise(std::uint32_t in, const std::vector<std::uint32_t> &first,
              const std::vector<std::uint32_t> &count, const std::vector<float> &weights,
              std::size_t float_stride);

/// One output row from `taps.stride` source rows (`rows[k]`, each `values` bytes): the weighted
/// sum shifted right by `shift` with rounding, as 16-bit values (`out16`, saturated) or bytes
/// clamped to 0..255 (`out8`); exactly one of the two is given.
void vertical(const std::uint8_t *const *rows, const std::int16_t *weights, std::uint32_t stride,
              std::size_t values, int shift, std::int16_t *out16, std::uint8_t *out8);

/// One output row of `out_width` pixels of `channels` interleaved bytes from a source row of
/// bytes, shifted by 14 with rounding and clamped to 0..255.
void horizontal_u8(const std::uint8_t *row, const Taps &taps, std::uint32_t channels,
                   std::uint32_t out_width, std::uint8_t *out);

/// The same from a row of 16-bit values (read up to one value past the row's last pixel, so the
/// row needs one value of room after it), shifted right by `shift`.
void horizontal_i16(const std::int16_t *row, const Taps &taps, std::uint32_t channels,
                    std::uint32_t out_width, int shift, std::uint8_t *out);

} // namespace resample::fixed
