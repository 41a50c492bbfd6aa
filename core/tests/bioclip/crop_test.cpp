// Crop boxes, the encoder input planes and the encoder run on the stand-in model.
#include "core/bioclip/crop.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Coordinates are fractions of the photo's width and height, not pixels; the tests pass values
// outside 0 to 1 on purpose.
inference::Detection box(float x1, float y1, float x2, float y2, std::string label = "bird") {
    inference::Detection d;
    d.class_name = std::move(label);
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
    return d;
}

TEST(Crop, PixelBoxes) {
    struct Case {
        const char *name;
        std::uint32_t w, h;
        inference::Detection d;
        bioclip::PixelBox expected;
    };
    // An edge is its fraction times the side, rounded. In the 4 by 4 case the products are 0.5,
    // 1.5, 2.5 and 3.5, which give 1, 2, 3 and 4; rounding halves to even would give 0, 2, 2 and
    // 4. A box of no width is widened to one pixel, 320 to 321, unless it starts at the photo's
    // far edge, where no column is left and it stays empty.
    static const Case cases[] = {
        {"whole photo", 640, 480, box(0, 0, 1, 1), {0, 0, 640, 480}},
        {"left edge at the width: empty", 640, 480, box(1, 0, 1, 1), {640, 0, 640, 480}},
        {"narrower than half a pixel keeps one column",
         640,
         480,
         box(0.5f, 0.5f, 0.5f, 0.5f),
         {320, 240, 321, 241}},
        {"negative and beyond one are clamped",
         640,
         480,
         box(-0.3f, -1, 1.7f, 2),
         {0, 0, 640, 480}},
        {"halves round away from zero", 4, 4, box(0.125f, 0.375f, 0.625f, 0.875f), {1, 2, 3, 4}},
        {"NaN counts as 0", 10, 10, box(NAN, 0, 0.5f, 0.5f), {0, 0, 5, 5}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bioclip::pixel_box(c.w, c.h, c.d), c.expected) << c.name;
}

TEST(Crop, PlanesOfAUniformCrop) {
    const auto pixels = model_fixtures::uniform_rgba(640, 480, 200, 40, 90);
    // The crop is much wider than it is high, but its colour is uniform, so resizing cannot change
    // a value and exact float comparison is possible.
    auto input = bioclip::preprocess_crop(pixels, 640, 480, box(0.1f, 0.2f, 0.9f, 0.4f));
    ASSERT_TRUE(input.has_value()) << input.error().message;
    ASSERT_EQ(input->size(), bioclip::kEncoderInputValues);
    // The input is stored plane by plane, not interleaved: 50176 red values, then as many green,
    // then blue. Index plane - 1 is thus the last red value and index plane the first green one.
    const std::size_t plane = 224 * 224;
    EXPECT_EQ((*input)[0], 200.0f / 255.0f);
    EXPECT_EQ((*input)[plane - 1], 200.0f / 255.0f);
    EXPECT_EQ((*input)[plane], 40.0f / 255.0f);
    EXPECT_EQ((*input)[2 * plane + 12345], 90.0f / 255.0f);
}

TEST(Crop, EncoderInputOfATexturedCropStaysBitForBit) {
    // The encoder's input must not move by a bit (its species are stored): a digest of every
    // float's bits for a whole frame shrunk to the encoder's side and one enlarged to it.
    struct Case {
        std::uint32_t width, height;
        std::uint64_t digest;
    };
    static const Case cases[] = {
        {300, 200, 0xf7d5f79ca2747f49ull},
        {100, 60, 0xd6a19a6dc6ac83f8ull},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgba(std::size_t(c.width) * c.height * 4);
        // The C++ standard fixes the sequence of mt19937 for a given seed, so the picture, and
        // with it the digest, is the same with every standard library. The shift leaves grain of 0
        // to 63 and the gradient adds at most 149, so the sum of 212 fits a byte without wrapping.
        std::mt19937 noise(2);
        for (std::size_t i = 0; i < rgba.size(); ++i) // grain over a left-to-right gradient
            rgba[i] = std::uint8_t((noise() >> 26) + (i / 4 % c.width) * 150 / c.width);
        auto input = bioclip::preprocess_crop(rgba, c.width, c.height, box(0, 0, 1, 1));
        ASSERT_TRUE(input.has_value()) << input.error().message;
        EXPECT_EQ(model_fixtures::float_bits_digest(*input), c.digest)
            << c.width << "x" << c.height;
    }
}

TEST(Crop, ErrorsOfBadInput) {
    const auto pixels = model_fixtures::uniform_rgba(64, 48, 1, 2, 3);
    // The box starts at the right edge, the one case where pixel_box gives no columns, so the
    // error comes before any resizing.
    auto empty = bioclip::preprocess_crop(pixels, 64, 48, box(1, 0, 1, 1));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "empty crop");
    // A 64 by 48 RGBA picture needs 12288 bytes; with only 100 the call must return an error and
    // not read past the span.
    auto short_buffer =
        bioclip::preprocess_crop(std::span(pixels).first(100), 64, 48, box(0, 0, 1, 1));
    EXPECT_FALSE(short_buffer.has_value());
}

TEST(Encode, StandInEmbeddingIsUnitLengthAndMatchesNumpy) {
    const auto &encoder = bioclip_fixtures::stand_in();
    // Stops the test if the generator gave no output: the json object is const, and indexing a
    // missing key of a const object is undefined.
    ASSERT_TRUE(encoder.expected.contains("cases"));
    const auto session = bioclip_fixtures::cpu_session();
    for (const auto &c : encoder.expected["cases"]) {
        const auto pixels =
            model_fixtures::uniform_rgba(320, 200, c["rgb"][0], c["rgb"][1], c["rgb"][2]);
        auto embedding =
            bioclip::encode_crop_sync(session, pixels, 320, 200, box(0.2f, 0.1f, 0.7f, 0.9f));
        ASSERT_TRUE(embedding.has_value()) << embedding.error().message;
        const auto expected = c["embedding"].get<std::vector<float>>();
        ASSERT_EQ(embedding->size(), expected.size());
        float norm = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The tolerance allows for float differences between the runtime and the generator's
            // reference values.
            EXPECT_NEAR((*embedding)[i], expected[i], 1e-4f) << i;
            norm += (*embedding)[i] * (*embedding)[i];
        }
        // norm is the sum of squares, with no root taken; for a unit vector both are 1.
        EXPECT_NEAR(norm, 1.0f, 1e-4f);
    }
}

TEST(Encode, Failures) {
    const auto session = bioclip_fixtures::cpu_session();
    // One value short of 3 * 224 * 224 = 150528, so the failure comes while the tensor is built
    // and the model does not run.
    auto short_input = bioclip::encode_pixels(session, std::vector<float>(150527, 0.5f));
    ASSERT_FALSE(short_input.has_value());
    EXPECT_TRUE(short_input.error().message.starts_with("create BioCLIP tensor"))
        << short_input.error().message;

    // The input length is right this time, so the error has to come from the run itself.
    const auto bad = bioclip_fixtures::cpu_session("bioclip_encoder_bad_output");
    auto missing = bioclip::encode_pixels(bad, std::vector<float>(150528, 0.5f));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("BioCLIP encoder run"))
        << missing.error().message;
}

// A zero vector has no direction: dividing it by its length would give NaN in all 1024 places, so
// it has to be returned unscaled.
TEST(Encode, AllZeroOutputStaysZero) {
    const auto session = bioclip_fixtures::cpu_session("bioclip_encoder_zero");
    auto embedding = bioclip::encode_pixels(session, std::vector<float>(150528, 0.5f));
    ASSERT_TRUE(embedding.has_value()) << embedding.error().message;
    ASSERT_EQ(embedding->size(), 1024u);
    for (float v : *embedding)
        EXPECT_EQ(v, 0.0f);
}

} // namespace
