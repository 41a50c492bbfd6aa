// The triangle resampler against the plain form of the filter: every tap (zero weights too)
// summed in order, every value rounded with std::round. The fast path, its form reading a region
// in place, its RGB form and that form made in bands at once must give the same bytes.
#include "core/resample/triangle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace triangle_test {

struct PlainTaps {
    std::size_t first = 0;
    std::vector<float> weights;
};

std::vector<PlainTaps> plain_taps(std::uint32_t in, std::uint32_t out) {
    const float ratio = float(in) / float(out);
    const float scale = std::max(ratio, 1.0f);
    std::vector<PlainTaps> taps(out);
    for (std::uint32_t o = 0; o < out; ++o) {
        float centre = (float(o) + 0.5f) * ratio;
        const auto left = std::int64_t(std::clamp(std::floor(centre - scale), 0.0f, float(in - 1)));
        const auto right =
            std::int64_t(std::clamp(std::ceil(centre + scale), float(left + 1), float(in)));
        centre -= 0.5f;
        float sum = 0.0f;
        taps[o].first = std::size_t(left);
        for (std::int64_t i = left; i < right; ++i) {
            const float x = std::abs((float(i) - centre) / scale);
            const float w = x < 1.0f ? 1.0f - x : 0.0f;
            taps[o].weights.push_back(w);
            sum += w;
        }
        if (sum > 0.0f)
            for (float& w : taps[o].weights)
                w /= sum;
    }
    return taps;
}

std::vector<std::uint8_t> plain_triangle(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                         std::uint32_t h, std::uint32_t ow, std::uint32_t oh) {
    const auto vertical = plain_taps(h, oh);
    std::vector<float> mid(std::size_t(w) * 4 * oh, 0.0f);
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::size_t k = 0; k < vertical[y].weights.size(); ++k)
            for (std::size_t i = 0; i < std::size_t(w) * 4; ++i)
                mid[y * std::size_t(w) * 4 + i] +=
                    vertical[y].weights[k] *
                    float(rgba[(vertical[y].first + k) * std::size_t(w) * 4 + i]);
    const auto horizontal = plain_taps(w, ow);
    std::vector<std::uint8_t> out(std::size_t(ow) * oh * 4);
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (int c = 0; c < 4; ++c) {
                float acc = 0.0f;
                for (std::size_t k = 0; k < horizontal[x].weights.size(); ++k)
                    acc += horizontal[x].weights[k] *
                           mid[(std::size_t(y) * w + horizontal[x].first + k) * 4 + c];
                out[(std::size_t(y) * ow + x) * 4 + c] =
                    std::uint8_t(std::clamp(std::round(acc), 0.0f, 255.0f));
            }
    return out;
}

TEST(Triangle, GivesTheBytesOfThePlainFilter) {
    struct Case {
        std::uint32_t w, h, ow, oh;
    };
    static const Case cases[] = {
        {614, 410, 360, 240}, // the preview-to-thumbnail shrink (2048 to 1200), smaller
        {464, 310, 399, 267}, // a slight shrink
        {320, 240, 224, 224}, // a crop to the encoder's side, both ratios
        {100, 60, 250, 150},  // enlarged
        {64, 64, 64, 64},     // unchanged size
        {1, 1, 3, 2},
        {7, 300, 1, 1},
    };
    std::mt19937 random(76);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgba(std::size_t(c.w) * c.h * 4);
        // Noise, then hard stripes: sums land on every fraction, halves included.
        for (int pattern = 0; pattern < 2; ++pattern) {
            for (std::size_t i = 0; i < rgba.size(); ++i)
                rgba[i] = pattern == 0 ? std::uint8_t(random() & 0xff)
                                       : std::uint8_t(((i / 4) % 3 == 0) ? 255 : 0);
            const auto plain = plain_triangle(rgba, c.w, c.h, c.ow, c.oh);
            EXPECT_TRUE(
                std::ranges::equal(resample::triangle_rgba(rgba, c.w, c.h, c.ow, c.oh), plain))
                << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh << " pattern " << pattern;
            // Read in place as a region of a larger frame (its margin other bytes): the same.
            const std::uint32_t fw = c.w + 5, fh = c.h + 4;
            std::vector<std::uint8_t> frame(std::size_t(fw) * fh * 4);
            for (auto& v : frame)
                v = std::uint8_t(random() & 0xff);
            for (std::uint32_t y = 0; y < c.h; ++y)
                std::copy_n(rgba.begin() + std::ptrdiff_t(std::size_t(y) * c.w * 4),
                            std::size_t(c.w) * 4,
                            frame.begin() + std::ptrdiff_t((std::size_t(y + 2) * fw + 3) * 4));
            EXPECT_TRUE(std::ranges::equal(
                resample::triangle_rgba_region(frame, fw, 3, 2, c.w, c.h, c.ow, c.oh), plain))
                << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh << " pattern " << pattern
                << ", region";
            // The RGB form is the RGBA one without its alpha bytes.
            std::vector<std::uint8_t> plain_rgb;
            for (std::size_t i = 0; i < plain.size(); ++i)
                if (i % 4 != 3) plain_rgb.push_back(plain[i]);
            EXPECT_TRUE(resample::triangle_rgba_to_rgb(rgba, c.w, c.h, c.ow, c.oh) == plain_rgb)
                << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh << " pattern " << pattern
                << ", RGB";
            // Made in bands at once, more bands than rows too: the same bytes.
            for (const unsigned pieces : {2u, 3u, 4u, 301u})
                EXPECT_TRUE(resample::triangle_rgba_to_rgb_in_pieces(rgba, c.w, c.h, c.ow, c.oh,
                                                                     pieces) == plain_rgb)
                    << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh << " pattern "
                    << pattern << ", RGB in " << pieces << " pieces";
        }
    }
}

} // namespace triangle_test
