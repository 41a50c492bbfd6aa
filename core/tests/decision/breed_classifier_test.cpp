// The breed classifier on a tiny generated model: the self-test against the label list, input
// checks, ranking with ties, the square crop, and the prototype measures.
#include "core/breed/classifier.hpp"
#include "core/breed/labels.hpp"
#include "core/breed/prototypes.hpp"

#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace breed_classifier_test {

namespace fs = std::filesystem;

// Corners are fractions of the image size, not pixels: on the 8 pixel wide image of the crop test,
// 0.5 is the start of column 4. Values below 0 or above 1 go through unchanged, so the crop itself
// has to deal with them.
inference::Detection box_of(float x1, float y1, float x2, float y2) {
    inference::Detection d;
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
    return d;
}

} // namespace breed_classifier_test

using namespace breed_classifier_test;

// Loading compares the number of probabilities the model returns with the compiled-in label list.
// Without that check, a model of 345 outputs would load and its scores could be read against the
// wrong names.
TEST(BreedClassifier, SelfTestRefusesAMismatchedModel) {
    auto good = breed::BreedClassifier::load(model_fixtures::model_once("breed"));
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ((*good)->labels().size(), 346u);
    auto bad = breed::BreedClassifier::load(model_fixtures::model_once("breed_345"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "le modèle rend 345 probabilités, la liste embarquée compte 346 races — modèle et "
              "libellés ne correspondent pas");
    auto missing = breed::BreedClassifier::load("/nonexistent/67ace5.onnx");
    ASSERT_FALSE(missing);
    // Only the start of the message is compared, up to the path; the text after it is left open.
    EXPECT_TRUE(missing.error().message.starts_with(
        "chargement du modèle de race: /nonexistent/67ace5.onnx"));
}

TEST(BreedClassifier, ProbabilitiesAndRanking) {
    auto classifier = breed::BreedClassifier::load(model_fixtures::model_once("breed"));
    ASSERT_TRUE(classifier);
    // 196608 is 256 x 256 x 3, the RGB bytes of the square, so this input is one byte short. It
    // comes back as an error that names both sizes.
    auto short_square = (*classifier)->probabilities(std::vector<std::uint8_t>(196607));
    ASSERT_FALSE(short_square);
    EXPECT_EQ(short_square.error().message, "carré de 196607 octets, 196608 attendus");

    // Labels 3 and 10 tie for every image: the earlier label comes first.
    const auto pixels = model_fixtures::uniform_rgba(40, 30, 220, 120, 60);
    auto top = (*classifier)->top_k(pixels, 40, 30, box_of(0.1f, 0.1f, 0.9f, 0.9f), 3);
    ASSERT_TRUE(top) << top.error().message;
    ASSERT_EQ(top->size(), 3u);
    const auto& labels = breed::known_labels();
    EXPECT_EQ((*top)[0].label, labels[3]);
    EXPECT_EQ((*top)[1].label, labels[10]);
    // Exact equality matters here: if the two probabilities differed at all, the order above would
    // prove nothing about how ties are broken.
    EXPECT_EQ((*top)[0].probability, (*top)[1].probability);
    EXPECT_EQ((*top)[2].label, labels[20]);
    // Asking for more than there are labels is no error; the list simply ends at 346.
    auto all = (*classifier)->top_k(pixels, 40, 30, box_of(0, 0, 1, 1), 1000);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 346u);
}

TEST(BreedClassifier, SquareCrop) {
    // Left half red, right half blue.
    common::PixelBytes rgba = model_fixtures::uniform_rgba(8, 4, 255, 0, 0);
    // Turns columns 4 to 7 blue. Pixel (4, 1) starts at byte (1 * 8 + 4) * 4 = 48, so bytes 48 and
    // 50 change; green is already 0 and alpha stays as it was.
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 4; x < 8; ++x) {
            rgba[(y * 8 + x) * 4] = 0;
            rgba[(y * 8 + x) * 4 + 2] = 255;
        }
    struct Case {
        const char* name;
        inference::Detection box;
        std::uint8_t red, blue;
    };
    // With 8 columns, 0.75 falls on column 6, which is blue, so a box without width still yields a
    // picture. A box wholly outside gives a full-size black square and not an empty result.
    const Case cases[] = {
        {"left half", box_of(0.0f, 0.0f, 0.5f, 1.0f), 255, 0},
        {"right half", box_of(0.5f, 0.0f, 1.0f, 1.0f), 0, 255},
        {"zero width keeps one column", box_of(0.75f, 0.0f, 0.75f, 1.0f), 0, 255},
        {"negative edges clamp to 0", box_of(-0.5f, -1.0f, 0.25f, 1.0f), 255, 0},
        {"wholly outside gives black", box_of(1.5f, 0.0f, 2.0f, 1.0f), 0, 0},
    };
    for (const auto& c : cases) {
        const auto square = breed::crop_to_square_rgb(rgba, 8, 4, c.box);
        ASSERT_EQ(square.size(), 196608u) << c.name;
        EXPECT_EQ(square[0], c.red) << c.name;
        EXPECT_EQ(square[2], c.blue) << c.name;
        // 196605 is 196608 - 3, the red byte of the last pixel. Together with byte 0 it checks
        // opposite corners of the square.
        EXPECT_EQ(square[196605], c.red) << c.name;
    }
}

// A stored prototype is 1024 floats of 4 bytes each, low byte first, hence the 4096 bytes.
TEST(BreedPrototypes, DecodeAndMeasure) {
    std::vector<std::uint8_t> bytes(4096, 0);
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    // Writes the bits of 1.0f byte by byte from the lowest up, so the input is the same whatever
    // the byte order of the machine.
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(one >> (8 * k));
    const auto decoded = breed::decode_prototype(bytes);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1024u);
    EXPECT_EQ((*decoded)[0], 1.0f);
    EXPECT_EQ((*decoded)[1], 0.0f);
    // One missing byte refuses the whole blob; there is no shortened prototype.
    EXPECT_EQ(breed::decode_prototype(std::vector<std::uint8_t>(4095)), std::nullopt);

    std::vector<float> felid_a(1024, 0.0f), felid_b(1024, 0.0f), e(1024, 0.0f);
    felid_a[0] = 0.6f;
    felid_b[0] = 0.8f;
    e[0] = 1.0f;
    // The third felid vector has the wrong length for a 1024 value embedding. It must be passed
    // over without spoiling the result of the other two.
    const breed::PrototypeSet set(*decoded, {felid_a, felid_b, std::vector<float>(512, 1.0f)});
    EXPECT_EQ(set.cosine_to_prototype(e), 1.0f);
    // The best match wins, 0.8 over 0.6. It is a plain dot product with the stored vector:
    // dividing by the length of felid_b, which is 0.8, would give 1.
    EXPECT_EQ(set.cosine_to_felids(e), 0.8f);
    EXPECT_EQ(set.cosine_to_prototype(std::vector<float>(512, 1.0f)), std::nullopt);
    const breed::PrototypeSet only_long(std::nullopt, {felid_a});
    // When no stored vector has the length of the embedding the answer is no value, which a caller
    // can tell apart from a similarity of 0.
    EXPECT_EQ(only_long.cosine_to_felids(std::vector<float>(512, 1.0f)), std::nullopt);
    EXPECT_EQ(only_long.cosine_to_prototype(e), std::nullopt);

    // No trained prototypes ship in this build.
    EXPECT_EQ(breed::dog_prototype(), std::nullopt);
    EXPECT_TRUE(breed::felid_prototypes().empty());
    EXPECT_EQ(breed::cosine_to_felids(e), std::nullopt);
}
