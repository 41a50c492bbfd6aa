// Lanczos-3 resampling: sizes, channel layouts, flat areas kept flat, refused inputs.
#include "core/resample/lanczos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A flat area survives only if the weights of every output position sum to one after rounding,
// including at the borders, where part of the filter falls outside the image.
TEST(Lanczos3, FlatImageStaysFlatForEveryChannelCount) {
    struct Case {
        std::uint32_t channels, width, height, out_width, out_height;
    };
    static const Case cases[] = {
        {1, 64, 48, 16, 12}, {3, 300, 200, 120, 80}, {4, 17, 9, 5, 3},
        {3, 10, 10, 10, 10}, {3, 8, 6, 16, 12}, // enlarging also works
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> pixels(std::size_t(c.width) * c.height * c.channels);
        // The channels hold 40, 100, 160 and 220, so a value taken from the wrong channel fails
        // the exact comparison.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint8_t(40 + 60 * (i % c.channels));
        auto out =
            resample::lanczos3(pixels, c.width, c.height, c.channels, c.out_width, c.out_height);
        ASSERT_EQ(out.size(), std::size_t(c.out_width) * c.out_height * c.channels)
            << c.channels << " channels " << c.width << "x" << c.height;
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], std::uint8_t(40 + 60 * (i % c.channels))) << "byte " << i;
    }
}

// The exact average of 0 and 255 is 127.5, and the band from 107 to 148 leaves about 20 levels
// each way for the filter's ripple.
TEST(Lanczos3, ShrinkAveragesStripesAndKeepsEdgesSharp) {
    // Alternating black and white columns shrunk by 4 become mid grey; a half-black,
    // half-white image keeps its dark and light halves.
    const std::uint32_t w = 64, h = 8;
    std::vector<std::uint8_t> stripes(w * h), halves(w * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            stripes[y * w + x] = x % 2 ? 255 : 0;
            halves[y * w + x] = x < w / 2 ? 0 : 255;
        }
    auto grey = resample::lanczos3(stripes, w, h, 1, w / 4, h / 4);
    for (std::uint8_t v : grey) {
        EXPECT_GE(v, 107);
        EXPECT_LE(v, 148);
    }
    auto edge = resample::lanczos3(halves, w, h, 1, w / 4, h / 4);
    EXPECT_LE(edge[0], 5);
    // With 16 output columns this is index 15, the right end of the first row, far from the step
    // in the middle.
    EXPECT_GE(edge[w / 4 - 1], 250);
}

// The buffer holds 48 bytes. The last call claims 4 x 5 x 3 = 60, so it must be refused before
// pixels are read; a refusal is an empty result.
TEST(Lanczos3, RefusesEmptySizesAndShortBuffers) {
    std::vector<std::uint8_t> pixels(4 * 4 * 3, 7);
    EXPECT_TRUE(resample::lanczos3(pixels, 4, 4, 3, 0, 2).empty());
    EXPECT_TRUE(resample::lanczos3(pixels, 0, 4, 3, 2, 2).empty());
    EXPECT_TRUE(resample::lanczos3(pixels, 4, 4, 0, 2, 2).empty());
    EXPECT_TRUE(resample::lanczos3(pixels, 4, 5, 3, 2, 2).empty());
}

} // namespace
