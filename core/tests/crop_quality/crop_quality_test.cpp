// Crop-quality verdicts: pixel rectangle rules, size threshold and sharpness measure.
#include "core/crop_quality/crop_quality.hpp"
#include "core/inference/detector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using crop_quality::BoxCorners;

// Deterministic high-frequency texture: every crop of it is sharp.
std::vector<uint8_t> textured(uint32_t w, uint32_t h) {
    // The width is widened before multiplying, so the byte count is not limited to 32 bits.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    uint32_t state = 12345;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
        // The top byte is used because the low bits of such a generator repeat after short
        // periods. The literal sharpness values in the last test depend on this sequence.
        state = state * 1664525u + 1013904223u;
        const auto v = static_cast<uint8_t>(state >> 24);
        px[i * 4] = v;
        px[i * 4 + 1] = static_cast<uint8_t>(255 - v);
        px[i * 4 + 2] = static_cast<uint8_t>(v / 2);
        px[i * 4 + 3] = 255;
    }
    return px;
}

TEST(CropQuality, RectangleAndSizeThreshold) {
    struct Case {
        const char* name;
        BoxCorners box;
        uint32_t long_px;
        bool low;
    };
    // Corners are fractions of a 200 x 200 image: 0.48 gives 96 px, which still passes, and 0.475
    // gives 95, which does not. The inverted box is one column wide but 0.6 x 200 = 120 px high.
    // The cut box runs from 120 to 200 across and from 100 to 200 down, so its long side is 100.
    static const Case cases[] = {
        {"96 px is large enough", {0.0f, 0.0f, 0.48f, 0.3f}, 96, false},
        {"95 px is too small", {0.0f, 0.0f, 0.475f, 0.3f}, 95, true},
        {"inverted box keeps one column", {0.5f, 0.0f, 0.2f, 0.6f}, 120, false},
        {"cut at the right and bottom edges", {0.6f, 0.5f, 1.7f, 1.2f}, 100, false},
        {"negative and NaN corners start at 0", {-0.3f, NAN, 0.5f, 0.25f}, 100, false},
        {"empty box is one pixel", {0.3f, 0.3f, 0.3f, 0.3f}, 1, true},
    };
    const auto px = textured(200, 200);
    for (const auto& c : cases) {
        const auto q = crop_quality::assess(px, 200, 200, c.box);
        EXPECT_EQ(q.long_px, c.long_px) << c.name;
        EXPECT_EQ(q.low_quality, c.low) << c.name << " sharpness " << q.sharpness;
        // The detector's own record gives the same verdict.
        inference::Detection d;
        d.x1 = c.box.x1, d.y1 = c.box.y1, d.x2 = c.box.x2, d.y2 = c.box.y2;
        const auto from_detection = crop_quality::assess(px, 200, 200, d);
        // Both overloads must agree exactly, or a verdict would depend on which type the caller
        // happens to hold.
        EXPECT_EQ(from_detection.long_px, q.long_px) << c.name;
        EXPECT_EQ(from_detection.sharpness, q.sharpness) << c.name;
    }
}

TEST(CropQuality, FlatCropIsLowQuality) {
    std::vector<uint8_t> px(300 * 300 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 90;
        px[i + 1] = 160;
        px[i + 2] = 40;
        px[i + 3] = 255;
    }
    // The crop is 0.8 x 300 = 240 px long, well above the size limit, so the low verdict can come
    // from sharpness alone.
    const auto q = crop_quality::assess(px, 300, 300, BoxCorners{0.1f, 0.1f, 0.9f, 0.9f});
    EXPECT_EQ(q.long_px, 240u);
    EXPECT_LT(q.sharpness, 0.004f);
    EXPECT_TRUE(q.low_quality);
}

TEST(CropQuality, ShortBufferGivesZeroSharpness) {
    auto px = textured(200, 200);
    // One byte short of 200 x 200 x 4. The sharpness is then 0 instead of being read past the end,
    // while the long side still comes from the stated dimensions.
    px.pop_back();
    const auto q = crop_quality::assess(px, 200, 200, BoxCorners{0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(q.sharpness, 0.0f);
    EXPECT_EQ(q.long_px, 200u);
    EXPECT_TRUE(q.low_quality);

    // Even a 0 x 0 image yields a long side of 1, the same lower limit as for an empty box.
    const auto empty = crop_quality::assess({}, 0, 0, BoxCorners{0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(empty.long_px, 1u);
    EXPECT_EQ(empty.sharpness, 0.0f);
}

TEST(CropQuality, SharpnessIgnoresExposureAndSize) {
    // The same texture at half contrast, and an upscaled copy, measure alike.
    const auto px = textured(120, 120);
    // Halving and adding 60 gives at most 127 + 60 = 187, so no value wraps. The halving drops the
    // lowest bit, so the two results are compared with a tolerance.
    auto dim = px;
    for (size_t i = 0; i < dim.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            dim[i + c] = static_cast<uint8_t>(dim[i + c] / 2 + 60);
    const BoxCorners all{0, 0, 1, 1};
    const auto a = crop_quality::assess(px, 120, 120, all);
    const auto b = crop_quality::assess(dim, 120, 120, all);
    // Without this check, two results of 0 would pass the comparison below and prove nothing.
    EXPECT_GT(a.sharpness, 0.004f);
    EXPECT_NEAR(a.sharpness, b.sharpness, 0.05f * a.sharpness);

    const auto same = crop_quality::resize_triangle_rgba(px, 120, 120, 120, 120);
    EXPECT_TRUE(std::ranges::equal(same, px)); // the triangle filter at scale 1 returns each pixel
}

TEST(CropQuality, SharpnessOfCropsAcrossTheFrameStaysBitForBit) {
    // Literal sharpness of crops shrunk, kept and enlarged to the 224 grid, inside and at the
    // edges of a 700 x 500 frame: the stored crop verdicts must not move.
    struct Case {
        BoxCorners box;
        float sharpness;
        uint32_t long_px;
    };
    // The long sides follow from the 700 x 500 frame: 0.8 x 700 = 560, and the third box is 224 px
    // both ways, so it is not scaled. In the last box height wins, 0.1 x 500 = 50 against 0.06 x
    // 700 = 42. Hexadecimal literals give each float exactly, without decimal rounding.
    static const Case cases[] = {
        {BoxCorners{0.1f, 0.2f, 0.9f, 0.95f}, 0x1.163412p-1f, 560},
        {BoxCorners{0.0f, 0.0f, 1.0f, 1.0f}, 0x1.bd4966p-3f, 700},
        {BoxCorners{0.5f, 0.5f, 0.82f, 0.948f}, 0x1.d1685cp+3f, 224},
        {BoxCorners{0.71f, 0.33f, 1.0f, 0.41f}, 0x1.06ca1ap+1f, 203},
        {BoxCorners{0.2f, 0.6f, 0.26f, 0.7f}, 0x1.ff495cp-4f, 50},
    };
    auto px = textured(700, 500);
    for (size_t i = 0; i < px.size(); i += 4) // a gradient under the grain
        px[i + 1] = static_cast<uint8_t>(px[i + 1] / 4 + (i / 4) % 700 / 4);
    for (const Case& c : cases) {
        const auto q = crop_quality::assess(px, 700, 500, c.box);
        EXPECT_EQ(q.sharpness, c.sharpness) << c.box.x1 << "," << c.box.y1;
        EXPECT_EQ(q.long_px, c.long_px) << c.box.x1 << "," << c.box.y1;
    }
}

} // namespace
