// Lanczos-3 resampling: per-axis tap tables quantised once, then two integer passes.
#include "core/resample/lanczos.hpp"

#include "core/resample/fixed_taps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>

namespace resample {

namespace {

constexpr float kLanczosRadius = 3.0f;

float sinc(float x) {
    if (x == 0.0f) return 1.0f;
    const float px = std::numbers::pi_v<float> * x;
    return std::sin(px) / px;
}

float lanczos_kernel(float x) {
    return std::abs(x) < kLanczosRadius ? sinc(x) * sinc(x / kLanczosRadius) : 0.0f;
}

// Taps of all output positions of one axis, stored flat: `count` weights per position.
struct LanczosTaps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights; // out x stride
    size_t stride = 0;
};

LanczosTaps lanczos_taps(uint32_t in, uint32_t out) {
    const double ratio = double(in) / double(out);
    const double scale = std::max(ratio, 1.0);
    const double support = kLanczosRadius * scale;
    LanczosTaps taps;
    taps.stride = size_t(std::ceil(support)) * 2 + 2;
    taps.first.resize(out);
    taps.count.resize(out);
    taps.weights.assign(size_t(out) * taps.stride, 0.0f);
    for (uint32_t o = 0; o < out; ++o) {
        const double centre = (double(o) + 0.5) * ratio;
        const auto left = int64_t(std::max(0.0, std::floor(centre - support)));
        const auto right = int64_t(std::min(double(in), std::ceil(centre + support)));
        float* w = &taps.weights[size_t(o) * taps.stride];
        float sum = 0.0f;
        uint32_t n = 0;
        for (int64_t i = left; i < right && n < taps.stride; ++i, ++n) {
            w[n] = lanczos_kernel(float((double(i) + 0.5 - centre) / scale));
            sum += w[n];
        }
        if (sum != 0.0f)
            for (uint32_t k = 0; k < n; ++k)
                w[k] /= sum;
        taps.first[o] = uint32_t(left);
        taps.count[o] = n;
    }
    return taps;
}

// Thumbnails come in a few sizes over and over: each thread keeps the last few tap tables (two
// sines a tap add up to a tenth of a millisecond and more per axis).
fixed::Taps fixed_taps(uint32_t in, uint32_t out) {
    struct Kept {
        uint32_t in = 0, out = 0;
        fixed::Taps taps;
    };
    thread_local std::array<Kept, 4> kept;
    thread_local size_t next = 0;
    for (const Kept& k : kept)
        if (k.in == in && k.out == out) return k.taps;
    const LanczosTaps t = lanczos_taps(in, out);
    Kept& slot = kept[next++ % kept.size()];
    slot = {in, out, fixed::quantise(in, t.first, t.count, t.weights, t.stride)};
    return slot.taps;
}

} // namespace

common::PixelBytes lanczos3(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            uint32_t channels, uint32_t out_width, uint32_t out_height) {
    if (width == 0 || height == 0 || channels == 0 || out_width == 0 || out_height == 0 ||
        pixels.size() < size_t(width) * height * channels)
        return {};
    const size_t in_row = size_t(width) * channels;
    const size_t out_row = size_t(out_width) * channels;

    // Vertical pass first: it shrinks the row count, and its inner loop runs along whole rows.
    // Its sums keep 6 bits below the level (Lanczos overshoots 0..255, 16 bits hold it).
    const fixed::Taps vertical = fixed_taps(height, out_height);
    const fixed::Taps horizontal = fixed_taps(width, out_width);
    constexpr int kMidBits = 6;
    std::unique_ptr<int16_t[]> row(new int16_t[in_row + 1]); // one value of room for the pairs
    row[in_row] = 0;
    std::vector<const uint8_t*> rows(vertical.stride);
    common::PixelBytes out(out_row * out_height); // every byte written by the passes
    for (uint32_t y = 0; y < out_height; ++y) {
        for (uint32_t k = 0; k < vertical.stride; ++k)
            rows[k] = pixels.data() + size_t(std::min(vertical.first[y] + k, height - 1)) * in_row;
        fixed::vertical(rows.data(), &vertical.weights[size_t(y) * vertical.stride],
                        vertical.stride, in_row, fixed::kWeightBits - kMidBits, row.get(), nullptr);
        fixed::horizontal_i16(row.get(), horizontal, channels, out_width,
                              fixed::kWeightBits + kMidBits, out.data() + size_t(y) * out_row);
    }
    return out;
}

} // namespace resample
