// Aesthetics score: label thresholds, geometry terms, pixel terms and the unreadable-image score.
#include "core/aesthetics/aesthetics.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using aesthetics::Box;

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return px;
}

TEST(Aesthetics, LabelThresholds) {
    struct Case {
        float sharpness;
        const char* label;
    };
    static const Case cases[] = {
        {0.0f, "blurry"},  {59.99f, "blurry"}, {60.0f, "soft"},
        {199.99f, "soft"}, {200.0f, "sharp"},  {5000.0f, "sharp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aesthetics::sharpness_label(c.sharpness), c.label);
}

TEST(Aesthetics, UnreadableImageUsesHalfPixelWeights) {
    // Without pixels: 0.22 size + 0.13 composition + 0.30 + 0.05 confidence, worked out by hand.
    struct Case {
        const char* name;
        Box box;
        float confidence;
        float score;
    };
    static const Case cases[] = {
        // size 0.04 / 0.12 = 1/3, centred: 0.0733 + 0.13 + 0.30 + 0.04
        {"centred, 4 % of the frame", {0.4f, 0.4f, 0.2f, 0.2f}, 0.8f, 0.543333f},
        // full size, centre on the (1/3, 1/3) point: 0.22 + 0.13 + 0.30 + 0.05
        {"on a third-point, 12 %", {1.0f / 3 - 0.2f, 1.0f / 3 - 0.15f, 0.4f, 0.3f}, 1.0f, 0.70f},
        // beyond 65 % the size term halves: 0.11 + 0.13 + 0.30 + 0.025
        {"whole frame", {0.0f, 0.0f, 1.0f, 1.0f}, 0.5f, 0.565f},
        // size 0.0004 / 0.12, 0.457 from the nearest point (no composition), confidence 0
        {"far corner", {0.0f, 0.0f, 0.02f, 0.02f}, -3.0f, 0.300733f},
        // clamped to the whole frame with confidence 1: 0.11 + 0.13 + 0.30 + 0.05
        {"box outside [0,1] is clamped", {-1.0f, -1.0f, 5.0f, 5.0f}, 2.0f, 0.59f},
    };
    for (const auto& c : cases) {
        const auto s = aesthetics::score_detection({}, 0, 0, c.box, c.confidence);
        EXPECT_EQ(s.label, "unknown") << c.name;
        EXPECT_EQ(s.sharpness, 0.0f) << c.name;
        EXPECT_NEAR(s.score, c.score, 1e-5) << c.name;
    }
    const auto px = solid(10, 10, 1, 2, 3);
    const auto short_buffer = aesthetics::score_detection(std::span(px).first(px.size() - 1), 10,
                                                          10, Box{0, 0, 1, 1}, 1.0f);
    EXPECT_EQ(short_buffer.label, "unknown");
}

TEST(Aesthetics, AllBlackCropHasOnlyGeometryTerms) {
    const auto px = solid(100, 100, 0, 0, 0);
    const auto s = aesthetics::score_detection(px, 100, 100, Box{0.4f, 0.4f, 0.2f, 0.2f}, 0.8f);
    EXPECT_EQ(s.sharpness, 0.0f);
    EXPECT_EQ(s.label, "blurry");
    // Size 1/3 and centred, confidence 0.8; black gives no sharpness, exposure (dark and all
    // clipped), colour or contrast: 0.0733 + 0.13 + 0.04.
    EXPECT_NEAR(s.score, 0.243333f, 1e-5);
}

TEST(Aesthetics, ThinBoxAndTinyImageFallBackToWholeImage) {
    // Vertical stripes: measured on the whole image the Laplacian variance is large.
    std::vector<uint8_t> px(64 * 64 * 4);
    for (size_t i = 0; i < 64 * 64; ++i) {
        const uint8_t v = (i % 64) % 2 ? 200 : 40;
        px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = v;
        px[i * 4 + 3] = 255;
    }
    const auto whole = aesthetics::score_detection(px, 64, 64, Box{0, 0, 1, 1}, 1.0f);
    const auto thin = aesthetics::score_detection(px, 64, 64, Box{0.5f, 0.0f, 0.03f, 1.0f}, 1.0f);
    EXPECT_GT(whole.sharpness, 200.0f);
    EXPECT_EQ(thin.sharpness, whole.sharpness);
    EXPECT_EQ(whole.label, "sharp");

    const auto tiny = solid(2, 2, 10, 200, 30);
    const auto s = aesthetics::score_detection(tiny, 2, 2, Box{0.2f, 0.2f, 0.5f, 0.5f}, 1.0f);
    EXPECT_EQ(s.sharpness, 0.0f);
    EXPECT_EQ(s.label, "blurry");
    EXPECT_GE(s.score, 0.0f);
    EXPECT_LE(s.score, 1.0f);
}

// A photo-like frame: a soft gradient under grain that grows from left to right (blurry, soft,
// sharp thirds), so the sums and the Laplacian meet every kind of value.
std::vector<uint8_t> grainy(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    uint32_t grain = 2024;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const int coarse = x < 100 ? 31 : x < 200 ? 29 : 27; // grain of 2, 8 or 32 levels
            for (int c = 0; c < 3; ++c) {
                grain = grain * 1103515245u + 12345u;
                p[c] = uint8_t((x * (c + 1) + y * 2) / 3 % 200 + (grain >> coarse));
            }
            p[3] = uint8_t(x);
        }
    return px;
}

TEST(Aesthetics, StoredScoresOfATexturedFrameStayBitForBit) {
    // Literal sharpness and score of boxes inside, at the edges of and across a 301 x 203 frame:
    // the stored focus values of a photo must not move.
    struct Case {
        Box box;
        float confidence;
        float sharpness, score;
        const char* label;
    };
    static const Case cases[] = {
        {Box{0.1f, 0.2f, 0.5f, 0.6f}, 0.9f, 0x1.2deaf6p+8f, 0x1.796e4ep-1f, "sharp"},
        {Box{0.0f, 0.0f, 1.0f, 1.0f}, 0.5f, 0x1.540c46p+9f, 0x1.765416p-1f, "sharp"},
        {Box{0.73f, 0.61f, 0.27f, 0.39f}, 0.7f, 0x1.029502p+10f, 0x1.7ad546p-1f, "sharp"},
        {Box{0.33f, 0.05f, 0.02f, 0.9f}, 0.8f, 0x1.30ab1ep+6f, 0x1.c4644ep-2f, "soft"},
        {Box{0.4f, 0.45f, 0.03f, 0.04f}, 0.6f, 0x1.c093ecp+5f, 0x1.4232cap-2f, "blurry"},
    };
    const auto px = grainy(301, 203);
    for (const Case& c : cases) {
        const auto s = aesthetics::score_detection(px, 301, 203, c.box, c.confidence);
        EXPECT_EQ(s.sharpness, c.sharpness) << c.box.x << "," << c.box.y;
        EXPECT_EQ(s.score, c.score) << c.box.x << "," << c.box.y;
        EXPECT_EQ(s.label, c.label) << c.box.x << "," << c.box.y;
    }
}

} // namespace
