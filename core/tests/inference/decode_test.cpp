// Detector decoding and preprocessing fed with synthetic tensors and images.
#include "core/inference/detector.hpp"

#include "core/tests/inference/model_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// One query of a synthetic output: box centre and size, and the one class that scores.
struct Query {
    // All four are fractions of the image size, so the same query fits any resolution.
    float cx, cy, w, h;
    unsigned cls;
    // A probability strictly between 0 and 1; tensors() takes the logarithm of its odds, which has
    // no finite value at either end.
    float score;
};

// Flat arrays in query order: 4 box values and 8 logits per query.
struct Tensors {
    std::vector<float> boxes;
    std::vector<float> logits;
};

Tensors tensors(const std::vector<Query>& queries) {
    Tensors t;
    for (const auto& q : queries) {
        t.boxes.insert(t.boxes.end(), {q.cx, q.cy, q.w, q.h});
        // log(p / (1 - p)) undoes the sigmoid, so the decoder gets `score` back: 0.30 is stored as
        // about -0.847. The other classes get -30, a probability near 1e-13 that no cut lets
        // through.
        for (unsigned c = 0; c < 8; ++c)
            t.logits.push_back(c == q.cls ? std::log(q.score / (1 - q.score)) : -30.0f);
    }
    return t;
}

struct Expected {
    unsigned cls;
    float confidence;
    float x1, y1, x2, y2;
};

TEST(DetectorDecode, RulesTable) {
    // Boxes of the suppression cases: a 0.4 x 0.4 square and the same shifted right so that the
    // intersection over union is 0.7 (suppressed) or 0.5 (kept).
    const float shift07 = 0.4f - 0.224f / 1.7f / 0.4f;
    // Two squares of area 0.16 with ratio r share 0.32r / (1 + r). For 0.5 that is 0.16 / 1.5 =
    // 0.1067, an overlap 0.2667 wide at height 0.4, so the shift is 0.1333. For 0.7 the overlap is
    // 0.3294 wide and the shift 0.0706.
    const float shift05 = 0.4f - 0.16f / 1.5f / 0.4f;
    struct Case {
        const char* what;
        // The geometry rows go beyond plain IoU. A 0.1 square inside a 0.8 one has an IoU of only
        // 0.016, yet just the higher score survives. Thin boxes touching an edge are dropped, even
        // at 0.9, while the one starting at x = 0.02 stays. A box from -0.25 to 0.15 is clipped to
        // 0 to 0.15, and one starting at 1.1 disappears.
        std::vector<Query> queries;
        // In output order, highest confidence first, whatever the order of the queries.
        std::vector<Expected> expected;
    };
    // 25 boxes of side 0.15 spaced 0.2 apart, so none overlap and suppression removes nothing.
    // Scores fall from 0.95 to 0.23, which leaves the limit on the number of results as the only
    // thing that can shorten the list.
    std::vector<Query> grid;
    for (int i = 0; i < 25; ++i)
        grid.push_back({0.1f + 0.2f * float(i % 5), 0.1f + 0.2f * float(i / 5), 0.15f, 0.15f, 1,
                        0.95f - 0.03f * float(i)});
    // Confidence is the raw score remapped per class: 0.30 gives 0.4808 for a bird (0.30 to the
    // power 0.6083) but 0.3618 for an amphibian. At 0.011 reptiles stay and amphibians drop. The
    // bird at 0.009 would map to about 0.057, more than the reptile's 0.0552, yet it goes, because
    // one cut is made on the raw score before the remapping.
    const Case cases[] = {
        {"bird 0.30", {{0.5f, 0.5f, 0.2f, 0.2f, 1, 0.30f}}, {{1, 0.4808f, 0.4f, 0.4f, 0.6f, 0.6f}}},
        {"amphibian 0.30",
         {{0.5f, 0.5f, 0.2f, 0.2f, 0, 0.30f}},
         {{0, 0.3618f, 0.4f, 0.4f, 0.6f, 0.6f}}},
        {"reptiles 0.011 stays",
         {{0.5f, 0.5f, 0.2f, 0.2f, 5, 0.011f}},
         {{5, 0.0552f, 0.4f, 0.4f, 0.6f, 0.6f}}},
        {"amphibian 0.011 drops", {{0.5f, 0.5f, 0.2f, 0.2f, 0, 0.011f}}, {}},
        {"bird 0.009 below the score cut", {{0.5f, 0.5f, 0.2f, 0.2f, 1, 0.009f}}, {}},
        {"cross-class IoU 0.7",
         {{0.4f, 0.4f, 0.4f, 0.4f, 3, 0.8f}, {0.4f + shift07, 0.4f, 0.4f, 0.4f, 1, 0.9f}},
         {{1, 0.9380f, 0.2f + shift07, 0.2f, 0.6f + shift07, 0.6f}}},
        {"IoU 0.5 keeps both",
         {{0.4f, 0.4f, 0.4f, 0.4f, 3, 0.8f}, {0.4f + shift05, 0.4f, 0.4f, 0.4f, 1, 0.9f}},
         {{1, 0.9380f, 0.2f + shift05, 0.2f, 0.6f + shift05, 0.6f},
          {3, 0.8524f, 0.2f, 0.2f, 0.6f, 0.6f}}},
        {"small inside large, small first",
         {{0.5f, 0.5f, 0.8f, 0.8f, 1, 0.5f}, {0.45f, 0.45f, 0.1f, 0.1f, 3, 0.9f}},
         {{3, 0.9274f, 0.4f, 0.4f, 0.5f, 0.5f}}},
        {"small inside large, large first",
         {{0.5f, 0.5f, 0.8f, 0.8f, 3, 0.9f}, {0.45f, 0.45f, 0.1f, 0.1f, 1, 0.5f}},
         {{3, 0.9274f, 0.1f, 0.1f, 0.9f, 0.9f}}},
        {"thin boxes at the border",
         {{0.025f, 0.5f, 0.05f, 0.4f, 1, 0.9f},
          {0.045f, 0.5f, 0.05f, 0.4f, 1, 0.8f},
          {0.8f, 0.025f, 0.3f, 0.05f, 1, 0.7f}},
         {{1, 0.8730f, 0.02f, 0.3f, 0.07f, 0.7f}}},
        {"centre outside the image",
         {{-0.05f, 0.5f, 0.4f, 0.3f, 3, 0.9f}, {1.2f, 0.5f, 0.2f, 0.3f, 1, 0.9f}},
         {{3, 0.9274f, 0.0f, 0.35f, 0.15f, 0.65f}}},
        {"logits 6 and 7 never read", {}, {}},
    };
    for (const auto& c : cases) {
        auto t = tensors(c.queries);
        // A row without queries stands for hand-made tensors: one good box whose only high logits
        // are at indexes 6 and 7. Were they read, a logit of 10 would give a near-certain
        // detection.
        if (c.queries.empty()) {
            t.boxes = {0.5f, 0.5f, 0.2f, 0.2f};
            t.logits = {-30, -30, -30, -30, -30, -30, 10, 10};
        }
        auto got = inference::decode_detections(t.boxes, t.logits);
        ASSERT_TRUE(got) << c.what << ": " << got.error().message;
        // Fatal on purpose, since the loop below indexes `got` by the expected count.
        ASSERT_EQ(got->size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto& d = (*got)[i];
            const auto& e = c.expected[i];
            EXPECT_EQ(d.class_index, e.cls) << c.what;
            EXPECT_EQ(d.class_name, inference::class_name(e.cls)) << c.what;
            // Looser than the box checks because the table gives confidences to four decimals.
            EXPECT_NEAR(d.confidence, e.confidence, 2e-4) << c.what;
            EXPECT_NEAR(d.x1, e.x1, 1e-5) << c.what;
            EXPECT_NEAR(d.y1, e.y1, 1e-5) << c.what;
            EXPECT_NEAR(d.x2, e.x2, 1e-5) << c.what;
            EXPECT_NEAR(d.y2, e.y2, 1e-5) << c.what;
        }
    }

    auto t = tensors(grid);
    auto many = inference::decode_detections(t.boxes, t.logits);
    ASSERT_TRUE(many);
    // 25 separate boxes go in and the best 20 come out.
    ASSERT_EQ(many->size(), 20u);
    for (std::size_t i = 1; i < many->size(); ++i)
        EXPECT_GT((*many)[i - 1].confidence, (*many)[i].confidence);
    // Index 19 is the last one kept: its score of 0.95 - 0.57 = 0.38 gives about 0.555, so the
    // five weakest were the ones cut.
    EXPECT_NEAR((*many)[19].confidence, std::pow(0.95f - 0.03f * 19, 0.6083f), 1e-5);
}

TEST(DetectorDecode, OutputContract) {
    struct Case {
        // Counts of floats, not of queries: 300 queries make 1200 box values and 2400 logits.
        std::size_t boxes, logits;
        const char* error; // nullptr: decodes
    };
    // The query count comes from the logits: 2400 / 8 = 300, so 1200 box values are required and
    // 1196 is refused. Empty tensors are an error too, although 0 is a multiple of 8. The full
    // messages are compared, so a change of wording has to be made here as well.
    static const Case cases[] = {
        {1200, 2400, nullptr},
        {1200, 2404,
         "class-logit tensor has 2404 values, not a multiple of 8 — outputs swapped or "
         "the model contract changed"},
        {1196, 2400,
         "box tensor has 1196 values, expected 1200 for 300 queries — outputs swapped "
         "or the model contract changed"},
        {0, 0,
         "class-logit tensor has 0 values, not a multiple of 8 — outputs swapped or the "
         "model contract changed"},
    };
    for (const auto& c : cases) {
        std::vector<float> boxes(c.boxes, 0.5f), logits(c.logits, -5.0f);
        auto got = inference::decode_detections(boxes, logits);
        if (!c.error) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(got) << got.error().message;
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.error);
        }
    }
}

TEST(DetectorDecode, BestRawScoreIgnoresNonFiniteAndExtraLogits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two queries of 8 logits. NaN is skipped and the 50s sit in the two unused slots of each
    // query, which leaves 0.0 as the best, and its sigmoid is 0.5.
    std::vector<float> logits = {nan, 0.0f, -3, -3, -3, -3, 50, 50, -1, -1, -1, -1, -1, -1, 50, 50};
    EXPECT_FLOAT_EQ(inference::best_raw_score(logits), 0.5f);
}

TEST(DetectorPreprocess, RoundTripWithinOne) {
    const std::uint32_t side = inference::kInputSide;
    std::vector<std::uint8_t> rgba(std::size_t(side) * side * 4);
    // The i / 2304 term makes the rows differ. 2304 x 37 is a multiple of 256, so without it the
    // pattern would repeat every 2304 bytes, and a mix-up of rows could go unnoticed.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t((i * 37 + i / 2304) % 256);
    auto tensor = inference::preprocess_pixels(rgba, side, side);
    ASSERT_TRUE(tensor) << tensor.error().message;
    ASSERT_EQ(tensor->size(), inference::kInputValues);
    auto rgb = inference::denormalize_input_tensor(*tensor);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->size(), inference::kInputValues);
    int worst = 0;
    // The input has 4 bytes per pixel and the restored image 3, hence the two strides; alpha has
    // no counterpart to compare.
    for (std::size_t p = 0; p < std::size_t(side) * side; ++p)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int((*rgb)[p * 3 + c]) - int(rgba[p * 4 + c])));
    EXPECT_LE(worst, 1);

    // One value short of a full tensor must be refused as a whole, not partly converted.
    std::vector<float> short_tensor(inference::kInputValues - 1, 0.0f);
    EXPECT_EQ(inference::denormalize_input_tensor(short_tensor), std::nullopt);
}

TEST(DetectorPreprocess, TensorsOfPhotosStayBitForBit) {
    // The detector's input must not move by a bit (its boxes are stored): a digest of every
    // float's bits for a frame shrunk, one enlarged, one of odd sides and two of mixed scales.
    struct Case {
        std::uint32_t width, height;
        std::uint64_t digest;
    };
    static const Case cases[] = {
        {1200, 800, 0x10394f37c74366d5ull},
        {300, 200, 0x198a6209fdaee955ull},
        {577, 333, 0xae9829a56c9048bfull},
        {1600, 300, 0x6ef16c8103cc2d03ull}, // shrunk across, enlarged down
        {200, 1000, 0x474120cda6f53cc6ull}, // enlarged across, shrunk down
    };
    // A tensor kept from photo to photo (the detector's runs) holds the last photo's values.
    std::vector<float> kept(inference::kInputValues, std::numeric_limits<float>::quiet_NaN());
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgba(std::size_t(c.width) * c.height * 4);
        // Reseeded for every frame. The C++ standard fixes the output of mt19937 for a given seed,
        // so the pixels behind each digest are the same on every platform.
        std::mt19937 noise(1);
        for (auto& v : rgba)
            v = std::uint8_t(noise() >> 24);
        auto tensor = inference::preprocess_pixels(rgba, c.width, c.height);
        ASSERT_TRUE(tensor) << tensor.error().message;
        EXPECT_EQ(model_fixtures::float_bits_digest(*tensor), c.digest)
            << c.width << "x" << c.height;
        // The reused tensor must match the fresh one exactly. A value left unwritten would keep
        // the initial NaN or the previous frame's number and change the digest.
        ASSERT_TRUE(inference::preprocess_pixels_into(rgba, c.width, c.height, kept));
        EXPECT_EQ(model_fixtures::float_bits_digest(kept), c.digest)
            << c.width << "x" << c.height << " into a kept tensor";
    }
}

TEST(DetectorPreprocess, BilinearSamplingAndErrors) {
    // A 2 x 1 image, black then white: the left output columns clamp to black, the middle blends.
    const std::vector<std::uint8_t> rgba = {0, 0, 0, 255, 255, 255, 255, 255};
    auto tensor = inference::preprocess_pixels(rgba, 2, 1);
    ASSERT_TRUE(tensor);
    // Undoes the normalisation of the first channel. Index x is output column x of the top row, as
    // the tensor stores whole channel planes and not interleaved pixels.
    auto value = [&](int x) { return (*tensor)[std::size_t(x)] * 0.229f + 0.485f; };
    // Column 0 maps to 0.5 / 288 - 0.5, about -0.498, and is clamped to the black pixel; column
    // 575 maps to about 1.498 and is clamped to the white one.
    EXPECT_NEAR(value(0), 0.0f, 1e-6);
    EXPECT_NEAR(value(575), 1.0f, 1e-6);
    // Output column 287: src = 287.5 / 288 - 0.5, halfway between the two pixels give or take.
    EXPECT_NEAR(value(287), (287.5f / 288.0f - 0.5f), 1e-5);

    // A zero side is reported as an error before any scale is worked out from it.
    auto zero = inference::preprocess_pixels({}, 0, 10);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "cannot resize a zero-sized image");
}

TEST(DetectorJson, DetectionKeysInOrderAndReadBack) {
    const inference::Detection d{1, "bird", 0.612f, 0.1f, 0.2f, 0.3f, 0.4f};
    const auto json = inference::to_json(d);
    // The exact text is compared, which fixes the key order and the short float form: 0.612 must
    // not appear as the longer number that widening a float to double would give.
    EXPECT_EQ(
        json.dump(),
        R"({"classIndex":1,"className":"bird","confidence":0.612,"x1":0.1,"y1":0.2,"x2":0.3,"y2":0.4})");
    auto back = inference::detection_from_json(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back);
    // Exact equality, so the short decimals must read back to the same floats.
    EXPECT_EQ(*back, d);
    auto bad = inference::detection_from_json(nlohmann::json::parse(R"({"classIndex":1})"));
    ASSERT_FALSE(bad);
    // Only the end of the message is fixed; the text before it may vary.
    EXPECT_TRUE(bad.error().message.ends_with("expected struct Detection")) << bad.error().message;
}

} // namespace
