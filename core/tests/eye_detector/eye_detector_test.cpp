// Eye detector: letterbox layout, candidate selection and runs of the stand-in model.
#include "core/eye_detector/eye_detector.hpp"
#include "core/tests/subject_mask/analysis_models.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using eye_detector::EyeDetector;
using eye_detector::RawEyeCandidate;
using testing_support::TempDir;

// Pixels are interleaved, three bytes each. The channels differ, so a swapped channel order would
// show up: channel ch holds 10 * (ch + 1).
std::vector<uint8_t> solid_rgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        rgb[i * 3] = 10;
        rgb[i * 3 + 1] = 20;
        rgb[i * 3 + 2] = 30;
    }
    return rgb;
}

TEST(EyeDetector, LetterboxLayout) {
    struct Case {
        uint32_t w, h;
        float scale;
        uint32_t rw, rh;
    };
    // The scale is the smaller of 640 / w and 640 / h, so the longer side fills the square. For
    // 3x1000 it is 0.64, and the width of 1.92 is rounded to 2, where cutting it off would give 1.
    // The 1x1 crop shows that small images are enlarged.
    static const Case cases[] = {
        {1280, 640, 0.5f, 640, 320}, {640, 1280, 0.5f, 320, 640}, {1, 1, 640.0f, 640, 640},
        {3, 1000, 0.64f, 2, 640},    {100, 60, 6.4f, 640, 384},
    };
    constexpr size_t plane = 640 * 640;
    for (const auto &c : cases) {
        auto box = eye_detector::letterbox(solid_rgb(c.w, c.h), c.w, c.h);
        ASSERT_TRUE(box) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(box->scale, c.scale);
        EXPECT_EQ(box->resized_width, c.rw);
        EXPECT_EQ(box->resized_height, c.rh);
        ASSERT_EQ(box->tensor.size(), 3 * plane);
        for (size_t ch = 0; ch < 3; ++ch) {
            // The tensor stores one full plane per channel, so p starts at the current channel and
            // a pixel is at row * 640 + column.
            const float *p = box->tensor.data() + ch * plane;
            EXPECT_FLOAT_EQ(p[0], 10.0f * float(ch + 1));
            // This is the last image pixel. Together with the padding checks below it fixes the
            // image to the top left corner, which lets detections be mapped back by dividing by
            // the scale, with no offset.
            EXPECT_FLOAT_EQ(p[(c.rh - 1) * 640 + c.rw - 1], 10.0f * float(ch + 1));
            // With 640 rows there is no row below the image, and this index would fall into the
            // next plane or past the end.
            if (c.rh < 640) {
                EXPECT_FLOAT_EQ(p[c.rh * 640], 114.0f);
            }
            if (c.rw < 640) {
                EXPECT_FLOAT_EQ(p[c.rw], 114.0f);
            }
            // The bottom right corner is padding unless the image fills both sides, as the 1x1
            // crop does once enlarged.
            EXPECT_FLOAT_EQ(p[plane - 1],
                            c.rw == 640 && c.rh == 640 ? 10.0f * float(ch + 1) : 114.0f);
        }
    }
    // A 2x1 crop needs 2 * 1 * 3 = 6 bytes. A buffer that is too long is refused as well, not just
    // one that is too short.
    EXPECT_EQ(eye_detector::letterbox(std::vector<uint8_t>(7), 2, 1).error().message,
              "tampon RGB de 7 octets pour un crop 2x1");
}

TEST(EyeDetector, SelectsSeparatedConfidentEyes) {
    // Boxes are flat, four numbers per score: two corners whose midpoint becomes the eye. Most
    // cases repeat one corner so that the midpoint is that point. The larger box runs from (300,
    // 150) to (340, 170), so its centre (320, 160) is clamped to the last pixel, (199, 99).
    struct Case {
        const char *name;
        std::vector<float> boxes;
        std::vector<float> scores;
        std::vector<RawEyeCandidate> want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Crop 200 x 100 at scale 1: the suppression radius is 0.05 * sqrt(50000) = 11.18 px.
    const Case cases[] = {
        {"score 0.05 survives, 0.0499 dropped",
         {10, 10, 10, 10, 50, 50, 50, 50},
         {0.0499f, 0.05f},
         {{50, 50, 0.05f}}},
        {"NaN and infinite scores dropped", {10, 10, 10, 10, 50, 50, 50, 50}, {nan, inf}, {}},
        {"close pair keeps the better one",
         {10, 10, 10, 10, 20, 10, 20, 10},
         {0.5f, 0.9f},
         {{20, 10, 0.9f}}},
        {"pair at the radius keeps both",
         {0, 0, 0, 0, 11.18034f, 0, 11.18034f, 0},
         {0.5f, 0.9f},
         {{11.18034f, 0, 0.9f}, {0, 0, 0.5f}}},
        {"centre beyond the crop is clamped", {300, 150, 340, 170}, {0.7f}, {{199, 99, 0.7f}}},
        {"equal scores keep output order",
         {10, 10, 10, 10, 80, 80, 80, 80},
         {0.6f, 0.6f},
         {{10, 10, 0.6f}, {80, 80, 0.6f}}},
        {"nothing confident is an empty list", {1, 1, 1, 1}, {0.01f}, {}},
    };
    for (const auto &c : cases) {
        // Candidates are taken by falling score, and one closer than the radius to an eye already
        // kept is dropped. A distance of 10 px loses the weaker eye, while one of 11.18034 px
        // keeps both, so the limit itself is allowed.
        auto got = eye_detector::select_eyes(c.boxes, c.scores, 200, 100, 1.0f);
        ASSERT_TRUE(got) << c.name;
        ASSERT_EQ(got->size(), c.want.size()) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_FLOAT_EQ((*got)[i].x, c.want[i].x) << c.name;
            EXPECT_FLOAT_EQ((*got)[i].y, c.want[i].y) << c.name;
            EXPECT_FLOAT_EQ((*got)[i].score, c.want[i].score) << c.name;
        }
    }

    // Seven well-separated candidates: the five best, best first.
    std::vector<float> boxes, scores;
    // The centres are 25 px apart, beyond the radius, so suppression removes none of them. Scores
    // rise from 0.1 to 0.7, the reverse of the expected output, so keeping the first five or
    // skipping the sort would fail.
    for (int i = 0; i < 7; ++i) {
        const float x = 25.0f * float(i);
        boxes.insert(boxes.end(), {x, 50, x, 50});
        scores.push_back(0.1f * float(i + 1));
    }
    auto five = eye_detector::select_eyes(boxes, scores, 200, 100, 1.0f);
    ASSERT_TRUE(five);
    ASSERT_EQ(five->size(), 5u);
    EXPECT_FLOAT_EQ(five->front().score, 0.7f);
    EXPECT_FLOAT_EQ(five->back().score, 0.3f);

    // Two scores need eight box values. Seven are refused before any box is read.
    auto mismatch =
        eye_detector::select_eyes(std::vector<float>(7), std::vector<float>(2), 10, 10, 1);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "boxes/scores shape mismatch: 7 vs 2");
}

TEST(EyeDetector, RunsStandInModel) {
    TempDir dir;
    const auto model = analysis_test::make_model(
        dir, "eyes",
        R"({"boxes": [[90,90,110,110],[400,100,420,120],[95,95,105,105]], "scores": [0.8, 0.3, 0.6]})");
    ASSERT_FALSE(model.empty());
    auto detector = EyeDetector::load(model, false, 0);
    ASSERT_TRUE(detector) << detector.error().message;
    EXPECT_EQ(detector->sessions().size(), 1u);

    // 1280 x 640 is scaled by 0.5: letterbox pixel 100 is crop pixel 200.
    auto eyes = detector->detect(solid_rgb(1280, 640), 1280, 640);
    ASSERT_TRUE(eyes) << eyes.error().message;
    // The boxes scored 0.8 and 0.6 share the centre (100, 100), so the weaker one is suppressed.
    // The remaining box has its centre at (410, 110), and 410 / 0.5 gives the 820 checked below.
    ASSERT_EQ(eyes->size(), 2u);
    EXPECT_FLOAT_EQ((*eyes)[0].x, 200.0f);
    EXPECT_FLOAT_EQ((*eyes)[0].y, 200.0f);
    EXPECT_FLOAT_EQ((*eyes)[1].x, 820.0f);
    EXPECT_FLOAT_EQ((*eyes)[1].score, 0.3f);

    // Any crop size is accepted, down to a single pixel.
    auto tiny = detector->detect(solid_rgb(1, 1), 1, 1);
    ASSERT_TRUE(tiny);
    // The crop has one pixel, so both distinct centres are clamped to 0. They then coincide and a
    // single eye remains.
    ASSERT_EQ(tiny->size(), 1u);
    EXPECT_EQ((*tiny)[0].x, 0.0f);

    // A poisoned session must not stop later calls: detection is expected to succeed again
    // afterwards.
    detector->sessions().poison(0);
    EXPECT_TRUE(detector->detect(solid_rgb(30, 20), 30, 20));

    // Loading does not check the output names, so a model without scores loads and fails at the
    // first detection. The error then starts with the name of the output.
    const auto no_scores = analysis_test::make_model(dir, "eyes_no_scores");
    auto partial = EyeDetector::load(no_scores, false, 1);
    ASSERT_TRUE(partial);
    auto missing = partial->detect(solid_rgb(30, 20), 30, 20);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("scores: ")) << missing.error().message;

    // A missing file is reported at load time, with the path in the message.
    auto absent = EyeDetector::load(dir / "none.onnx", false, 2);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().message.starts_with(
        "chargement du modèle EYE_DETECTOR: " + (dir / "none.onnx").string() + ": "));
}

} // namespace
