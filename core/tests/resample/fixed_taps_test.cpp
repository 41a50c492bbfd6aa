// Fixed-point resampling: taps that sum to one and stay inside the source, passes that agree with
// plain integer sums, and results within one level of the former floating-point filters.
#include "core/image_source/codecs.hpp"
#include "core/resample/fixed_taps.hpp"
#include "core/resample/lanczos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The remainder applies before the factor 11, so pattern(2, 3, 1) is 74 + 177 + 83 + 6 * 11 = 400,
// which wraps to 144. The bytes and hashes recorded in the tests below were taken on exactly this
// pattern, so changing a factor here invalidates them.
std::uint8_t pattern(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return std::uint8_t((x * 37 + y * 59 + c * 83 + (x * y) % 17 * 11) % 256);
}

// The returned taps serve both as input to the horizontal passes and as the source of the expected
// sums, so those sums use the quantised weights and not the floats given here.
resample::fixed::Taps three_taps(std::uint32_t in, std::uint32_t out) {
    // Up to three source samples per output position, weights 1/4, 1/2, 1/4: a stride of 4, so
    // sources narrower than 4 take the plain path.
    const std::uint32_t n = std::min(3u, in);
    // A source of two samples gets two taps per position, because n may not exceed the source
    // width.
    std::vector<std::uint32_t> first(out), count(out, n);
    std::vector<float> weights(std::size_t(out) * n);
    for (std::uint32_t o = 0; o < out; ++o) {
        // The cap at in - n keeps the last taps inside the source: for 4 to 3, position 2 would
        // start at 8 / 3 = 2 and end past the row, so it starts at 1. The product is taken in 64
        // bits so that it can't wrap before the division.
        first[o] = std::min(in - n, std::uint32_t(std::uint64_t(o) * in / out));
        for (std::uint32_t k = 0; k < n; ++k)
            weights[o * n + k] = k == 1 ? 0.5f : 0.25f;
    }
    return resample::fixed::quantise(in, first, count, weights, n);
}

// A weight of one is 16384 (1 << 14) in fixed point. Rounding each weight alone would miss that
// sum: 1/3 becomes 5461, three of which give 16383, and 1/7 becomes 2341, seven of which give
// 16387. The quantiser therefore has to spread or absorb the difference.
TEST(FixedTaps, QuantisedWeightsSumToOneAndPairsStayInsideTheSource) {
    struct Case {
        std::uint32_t in, out, count;
        float weight; // each of `count` taps; their sum is 1 before rounding
    };
    // In the second case 7 taps start at index 2 of 9. An even stride is at least 8, and 2 + 8
    // would end at 10, so the start has to move to 1 or lower while the weights keep their source
    // samples.
    static const Case cases[] = {
        {3000, 1600, 3, 1.0f / 3}, {9, 2, 7, 1.0f / 7}, {5, 5, 1, 1.0f}, {4, 3, 3, 1.0f / 3},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> first(c.out), count(c.out, c.count);
        for (std::uint32_t o = 0; o < c.out; ++o)
            first[o] = c.in - c.count; // the last taps of the source: pairs must be moved left
        const std::vector<float> weights(std::size_t(c.out) * c.count, c.weight);
        const auto taps = resample::fixed::quantise(c.in, first, count, weights, c.count);
        EXPECT_EQ(taps.stride % 2, 0u) << c.in << " -> " << c.out;
        for (std::uint32_t o = 0; o < c.out; ++o) {
            int sum = 0;
            // The sum runs over the whole stride, padding included, so a stray value in an unused
            // slot would show up here too.
            for (std::uint32_t k = 0; k < taps.stride; ++k)
                sum += taps.weights[o * taps.stride + k];
            EXPECT_EQ(sum, 16384) << c.in << " -> " << c.out << " at " << o;
            // A source narrower than the stride can't hold a full run of taps wherever it starts,
            // so the bound is asked for only where it can be met.
            if (c.in >= taps.stride) {
                EXPECT_LE(taps.first[o] + taps.stride, c.in);
            }
        }
    }
}

TEST(FixedTaps, TapsThatRoundToZeroAtTheEndsAreDropped) {
    // One output position over a source of 20 from index 5: the stride is the even count
    // covering the taps left between the first and last non-zero ones.
    struct Case {
        // Two things are checked together: the start moves right by the number of dropped leading
        // taps, and an odd number of remaining taps is padded with a zero at the end.
        std::vector<float> weights;
        std::uint32_t stride, first;
        std::vector<std::int16_t> kept;
    };
    // In the first case one leading zero goes, so the start is 5 + 1 = 6, and three taps remain,
    // padded to a stride of 4. In the second, 0.00001 * 16384 is about 0.16 and rounds to zero, so
    // both ends go and the two halves need no padding.
    const Case cases[] = {
        {{0.0f, 0.25f, 0.5f, 0.25f, 0.0f, 0.0f}, 4, 6, {4096, 8192, 4096, 0}},
        {{0.00001f, 0.5f, 0.5f, 0.00001f}, 2, 6, {8192, 8192}},
        {{0.5f, 0.0f, 0.5f}, 4, 5, {8192, 0, 8192, 0}}, // a zero inside stays
        {{0.0f, 0.0f, 1.0f}, 2, 7, {16384, 0}},
    };
    for (const Case& c : cases) {
        // Index 5 leaves ample room in a source of 20, so no start has to move left here and the
        // expected index comes from the dropping alone.
        const std::vector<std::uint32_t> first = {5}, count = {std::uint32_t(c.weights.size())};
        const auto taps = resample::fixed::quantise(20, first, count, c.weights, c.weights.size());
        EXPECT_EQ(taps.stride, c.stride) << c.weights.size() << " weights";
        EXPECT_EQ(taps.first[0], c.first) << c.weights.size() << " weights";
        // Comparing whole vectors also checks the length, which is one stride for the single
        // output position.
        EXPECT_EQ(taps.weights, c.kept) << c.weights.size() << " weights";
    }
}

TEST(FixedTaps, HorizontalPassesAgreeWithPlainSumsForEveryChannelCount) {
    // Widths below the tap stride take the plain path, wider ones the vector path; both must
    // give the rounded integer sums, the last pixel of the row included.
    struct Case {
        std::uint32_t channels, width, out_width;
    };
    // Widths 3 and 2 lie below the stride of 4, and the last case has a width equal to it, the
    // narrowest source in which a full stride fits.
    static const Case cases[] = {{1, 40, 17}, {3, 40, 17}, {4, 40, 17}, {3, 3, 2}, {4, 2, 1}, {4, 4, 3}};
    for (const Case& c : cases) {
        const auto taps = three_taps(c.width, c.out_width);
        std::vector<std::uint8_t> bytes(std::size_t(c.width) * c.channels);
        // The extra element stays 0 and lies beyond the last pixel, so it takes no part in any
        // expected sum.
        std::vector<std::int16_t> values(bytes.size() + 1, 0);
        for (std::uint32_t x = 0; x < c.width; ++x)
            for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
                bytes[x * c.channels + ch] = pattern(x, 1, ch);
                // The values run from -3000 to 255 * 64 - 3000 = 13320, so they fit 16 bits and
                // include negatives that must come out as 0.
                values[x * c.channels + ch] = std::int16_t(pattern(x, 2, ch) * 64 - 3000);
            }
        std::vector<std::uint8_t> from_bytes(std::size_t(c.out_width) * c.channels);
        std::vector<std::uint8_t> from_values(from_bytes.size());
        resample::fixed::horizontal_u8(bytes.data(), taps, c.channels, c.out_width,
                                       from_bytes.data());
        // The shift of 20 removes the 14 bits of the weights and the factor 64 carried by the
        // values: 13320 comes out as 13320 / 64, about 208.
        resample::fixed::horizontal_i16(values.data(), taps, c.channels, c.out_width, 20,
                                        from_values.data());
        for (std::uint32_t x = 0; x < c.out_width; ++x)
            for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
                std::int32_t a = 0, b = 0;
                // The second condition stops at the row's end. With width 3 and stride 4, the
                // fourth slot is padding and would otherwise index past the pixels.
                for (std::uint32_t k = 0; k < taps.stride && taps.first[x] + k < c.width; ++k) {
                    const std::int32_t w = taps.weights[x * taps.stride + k];
                    a += w * bytes[(taps.first[x] + k) * c.channels + ch];
                    b += w * values[(taps.first[x] + k) * c.channels + ch];
                }
                const std::size_t at = x * c.channels + ch;
                // Adding half of 1 << 14 before the shift rounds to nearest, and the clamp comes
                // after it, in the wider type, so an overshoot can't wrap into a byte.
                EXPECT_EQ(from_bytes[at], std::clamp((a + 8192) >> 14, 0, 255))
                    << c.channels << " channels, width " << c.width << ", pixel " << x;
                // The same rounding with half of 1 << 20. A sum for -3000 shifts down to -47 and
                // is clamped to 0.
                EXPECT_EQ(from_values[at], std::clamp((b + (1 << 19)) >> 20, 0, 255))
                    << c.channels << " channels, width " << c.width << ", pixel " << x;
            }
    }
}

// Each byte within one level of what the floating-point filters gave on the same pattern.
void expect_within_one_level(std::span<const std::uint8_t> got, const std::vector<int>& before) {
    // A size mismatch ends this helper before the loop could index past the shorter list. It does
    // not end the calling test.
    ASSERT_EQ(got.size(), before.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::abs(int(got[i]) - before[i]), 1) << "byte " << i;
}

// The ratios 21 / 8 and 14 / 5 are not whole, so output positions fall at differing offsets
// between source pixels. The list holds 8 * 5 * 3 = 120 values.
TEST(FixedTaps, Lanczos3StaysWithinOneLevelOfTheFloatFilter) {
    const std::uint32_t w = 21, h = 14;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                px[(y * w + x) * 3 + c] = pattern(x, y, c);
    const std::vector<int> before = {
        104, 128, 130, 151, 139, 103, 128, 115, 109, 102, 104, 165, 132, 148, 105, 129, 101, 147,
        99,  127, 145, 142, 113, 112, 160, 109, 128, 134, 111, 147, 112, 135, 124, 135, 115, 134,
        160, 120, 150, 121, 134, 146, 142, 135, 104, 123, 107, 138, 118, 136, 121, 133, 141, 146,
        118, 138, 158, 133, 128, 147, 113, 144, 148, 115, 95,  155, 132, 134, 122, 136, 119, 161,
        124, 134, 139, 131, 111, 130, 111, 133, 119, 164, 127, 101, 87,  126, 153, 122, 140, 113,
        136, 106, 146, 118, 115, 134, 135, 123, 100, 136, 177, 122, 140, 119, 131, 129, 136, 149,
        182, 76,  159, 136, 162, 62,  112, 153, 142, 126, 100, 143};
    expect_within_one_level(resample::lanczos3(px, w, h, 3, 8, 5), before);
}

// This goes through the codec's own resize and not lanczos3. Alpha is a constant 255 in the
// source, so every fourth expected byte is 255 as well.
TEST(FixedTaps, AnalysisResizeStaysWithinOneLevelOfTheFloatFilter) {
    const std::uint32_t w = 13, h = 9;
    image_source::RgbaImage src{w, h, common::PixelBytes(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 4; ++c)
                src.rgba[(y * w + x) * 4 + c] = c == 3 ? 255 : pattern(x, y, c);
    const std::vector<int> before = {
        94,  138, 130, 255, 147, 135, 111, 255, 128, 116, 109, 255, 113, 110, 156, 255,
        110, 153, 128, 255, 159, 101, 129, 255, 132, 122, 125, 255, 124, 126, 122, 255,
        122, 111, 135, 255, 144, 129, 134, 255, 128, 129, 126, 255, 137, 114, 159, 255,
        115, 145, 143, 255, 138, 123, 144, 255, 136, 139, 170, 255, 123, 131, 134, 255,
        121, 154, 127, 255, 125, 125, 153, 255, 125, 133, 143, 255, 99,  156, 130, 255};
    expect_within_one_level(image_source::codecs::resize_rgba(src, 5, 4).rgba, before);
}

// Each byte is mixed in before the multiplication, which wraps modulo 2^64, so the result depends
// on the order of the bytes as well as their values. The recorded hashes hold only for these two
// constants and this order of steps.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// Unlike the two tests above, no tolerance is allowed: one byte off by one level changes the hash.
// A failure names the case but can't tell which byte differs.
TEST(FixedTaps, FastPassesKeepTheBytesOfTheIntegerSums) {
    // Hashes of the bytes the integer filters gave before their wider vector paths: sizes that
    // take the wide, the 16-value and the plain loops, shrinks with zero taps at the ends.
    struct Case {
        std::uint32_t channels, width, height, out_width, out_height;
        // The 0 in rows without four channels is a filler that is never compared, since the loop
        // moves on before the second check.
        std::uint64_t lanczos, analysis; // analysis: codecs::resize_rgba, 4 channels only
    };
    // The fifth case enlarges by 2.5; the others shrink.
    static const Case cases[] = {
        {3, 150, 100, 120, 80, 0x354e01a28b7efc04ull, 0},
        {1, 150, 100, 120, 80, 0xa6148e969a42c7ebull, 0},
        {4, 97, 61, 40, 25, 0x103a970cd140bd72ull, 0xc185fae2f370e067ull},
        {3, 9, 7, 5, 4, 0x68226baf0deb4385ull, 0},
        {3, 20, 10, 50, 25, 0x8f5e2c8363881a86ull, 0},
        {4, 300, 200, 75, 50, 0xb081310a02909f43ull, 0x594162925434daa1ull},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(std::size_t(c.width) * c.height * c.channels);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                for (std::uint32_t ch = 0; ch < c.channels; ++ch)
                    px[(std::size_t(y) * c.width + x) * c.channels + ch] = pattern(x, y, ch);
        const auto out =
            resample::lanczos3(px, c.width, c.height, c.channels, c.out_width, c.out_height);
        EXPECT_EQ(fnv1a(out), c.lanczos)
            << c.channels << " channels " << c.width << "x" << c.height;
        if (c.channels != 4) continue;
        // Here the fourth channel carries the pattern too, so this resize is checked with varying
        // alpha, which the test with fixed alpha above does not do.
        image_source::RgbaImage src{c.width, c.height, common::PixelBytes(px.begin(), px.end())};
        const auto analysis = image_source::codecs::resize_rgba(src, c.out_width, c.out_height);
        EXPECT_EQ(fnv1a(analysis.rgba), c.analysis)
            << "analysis " << c.width << "x" << c.height;
    }
}

} // namespace
