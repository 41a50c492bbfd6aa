// Focus verdict: reductions, local percentiles, eye-info JSON and whole verdicts with the tiny
// stand-in mask and eye models.
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/tests/subject_mask/analysis_models.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using FocusBox = focus_advanced::Box;
using focus_advanced::EyeInfo;
using focus_advanced::FocusAdvancedEngine;
using testing_support::TempDir;

// A dark, smooth background with a bright textured ellipse (the "animal") right of centre.
std::vector<uint8_t> fixture(uint32_t w, uint32_t h) {
    // Four RGBA bytes per pixel with no row padding, so pixel (x, y) starts at (y * w + x) * 4.
    // Widening to size_t before multiplying keeps the product out of 32-bit arithmetic.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Distances are normalised to the ellipse's semi-axes, so the points with dx² + dy²
            // below 1 lie inside. At 320 x 240 the centre is (192, 120) and the semi-axes are 70.4
            // and 72, which puts the subject between about x = 122 and x = 262. The patch-centre
            // check in EyeThresholdDecidesPatchCentre relies on that left edge.
            const double dx = (double(x) - 0.6 * w) / (0.22 * w);
            const double dy = (double(y) - 0.5 * h) / (0.3 * h);
            const bool inside = dx * dx + dy * dy < 1.0;
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            if (inside) {
                // Halving the coordinates gives a checkerboard of 2 x 2 pixel squares, strong
                // high-frequency detail for the focus measures. The darker tone is 150, so the
                // largest subtraction below still leaves 90 and no channel wraps.
                const uint8_t t = ((x / 2 + y / 2) % 2) ? 255 : 150;
                p[0] = t, p[1] = static_cast<uint8_t>(t - 20), p[2] = static_cast<uint8_t>(t - 60);
            } else {
                // The background moves by one level every 16 pixels, so it has almost no local
                // contrast and any sharpness found must come from the ellipse.
                p[0] = static_cast<uint8_t>(20 + x / 16), p[1] = 30,
                p[2] = static_cast<uint8_t>(25 + y / 16);
            }
            p[3] = 255;
        }
    return px;
}

// std::to_string writes six decimals, so 0.6f becomes "0.600000" and reads back as the same float.
// The threshold test needs that, since it sits exactly on the limit.
std::string eye_json(float score) {
    // One eye centred on crop pixel (40, 40) of a 320-wide crop (letterbox scale 2).
    return R"({"boxes": [[76, 76, 84, 84]], "scores": [)" + std::to_string(score) + "]}";
}

TEST(FocusAdvanced, DownscaleLongSide) {
    struct Case {
        size_t w, h;
        float target;
        size_t rw, rh;
    };
    // The long side shrinks to the target and the short side follows: 333 * 256 / 1000 = 85.2
    // gives 85. A map already within the target keeps its size (100 x 40), and a side never falls
    // to zero: 2000 x 1 at 512 would give 0.256 but must stay 1.
    static const Case cases[] = {
        {1000, 500, 256, 256, 128}, {1000, 333, 256, 256, 85}, {100, 40, 256, 100, 40},
        {256, 10, 256, 256, 10},    {2000, 1, 512, 512, 1},
    };
    for (const auto& c : cases) {
        const std::vector<float> map(c.w * c.h, 3.0f);
        const auto r = focus_advanced::downscale_long_side(map, c.w, c.h, c.target);
        EXPECT_EQ(r.width, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.rh) << c.w << "x" << c.h;
        ASSERT_EQ(r.values.size(), c.rw * c.rh);
        // A constant map must stay constant, which holds only if the averaging weights are
        // normalised. The last value is checked because the end of the map is where a partial cell
        // would show.
        EXPECT_FLOAT_EQ(r.values.back(), 3.0f);
    }
}

TEST(FocusAdvanced, LocalPercentilesOverSubject) {
    // Textured left half, flat right half.
    const size_t w = 120, h = 80;
    std::vector<float> lum(w * h, 100.0f);
    // The modulus gives a repeatable pattern of values from 0 to 96 on columns 0 to 59, while
    // columns 60 to 119 keep the constant 100.
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w / 2; ++x)
            lum[y * w + x] = float((x * 31 + y * 17) % 97);
    const auto whole = focus_advanced::lap_local_percentiles(lum, w, h);
    EXPECT_GT(whole[2], 0.0f);
    EXPECT_LE(whole[0], whole[1]);
    EXPECT_LE(whole[1], whole[2]);

    // The mask begins at column 80, 20 columns past the edge of the texture, so that the filter
    // window around a selected pixel sees only constant values. A mask starting at column 60 would
    // pick up variance from the border.
    std::vector<uint8_t> right(w * h, 0);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = w / 2 + 20; x < w; ++x)
            right[y * w + x] = 1;
    const auto flat =
        focus_advanced::lap_local_percentiles(lum, w, h, std::span<const uint8_t>(right));
    EXPECT_EQ(flat[2], 0.0f); // far from the texture the local variance is nil

    // Only 49 pixels are selected, at indices 0, 7, up to 336. The result must equal the unmasked
    // one, so a mask this small is ignored in favour of the whole map instead of giving
    // percentiles from a handful of samples.
    std::vector<uint8_t> few(w * h, 0);
    for (size_t i = 0; i < 49; ++i)
        few[i * 7] = 1;
    EXPECT_EQ(focus_advanced::lap_local_percentiles(lum, w, h, std::span<const uint8_t>(few)),
              whole);
}

TEST(FocusAdvanced, EyeInfoJson) {
    EXPECT_EQ(focus_advanced::eye_info_json(EyeInfo{}), R"({"eyes": [], "threshold_used": 0.6})");
    // One third has no exact short decimal, so it shows that floats are written with just enough
    // digits to read back unchanged: 0.33333334, while 0.1f stays 0.1. That is why the values are
    // compared below with exact equality and not a tolerance.
    const EyeInfo info{{{0.1f, 0.25f, 0.8f}, {1.0f / 3, 0.5f, 0.07f}}, 0.6f};
    const std::string text = focus_advanced::eye_info_json(info);
    EXPECT_EQ(text, R"({"eyes": [{"x": 0.1, "y": 0.25, "confidence": 0.8}, )"
                    R"({"x": 0.33333334, "y": 0.5, "confidence": 0.07}], "threshold_used": 0.6})");
    const auto back = focus_advanced::eye_info_from_json(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->eyes.size(), 2u);
    EXPECT_EQ(back->eyes[1].x, 1.0f / 3);
    EXPECT_EQ(back->eyes[0].confidence, 0.8f);
    EXPECT_EQ(back->threshold_used, 0.6f);
    // An eye lacking y and confidence makes the whole document fail; it is neither skipped nor
    // filled with defaults.
    EXPECT_FALSE(
        focus_advanced::eye_info_from_json(R"({"eyes": [{"x": 1}], "threshold_used": 0.6})"));
    EXPECT_FALSE(focus_advanced::eye_info_from_json("not json"));
}

// Each test gets its own temporary directory and mask model. A failed assertion in SetUp keeps the
// test body from running, so the tests can rely on mask_ being set.
class FocusEngine : public ::testing::Test {
protected:
    void SetUp() override {
        mask_ = analysis_test::make_model(dir_, "mask");
        ASSERT_FALSE(mask_.empty());
    }
    std::filesystem::path eye_model(float score) {
        TempDir& d = dir_;
        const auto path = analysis_test::make_model(d, "eyes", eye_json(score));
        // The score goes into the file name so that models made with different scores in one test
        // keep separate paths.
        const auto named = d / ("eyes_" + std::to_string(score) + ".onnx");
        std::filesystem::rename(path, named);
        return named;
    }
    TempDir dir_;
    std::filesystem::path mask_;
};

TEST_F(FocusEngine, CropSizeLimits) {
    auto engine = FocusAdvancedEngine::load(mask_, std::nullopt, false, 0);
    ASSERT_TRUE(engine) << engine.error().message;
    const auto px = fixture(100, 100);
    struct Case {
        const char* name;
        FocusBox box;
        bool analysed;
    };
    // On a 100 x 100 image a fraction of 0.01 is one pixel, so the first two rows straddle the
    // 48-pixel minimum. Boxes are clipped to the image before the size check: 0.6 + 0.9 passes the
    // right edge and leaves 40 pixels, while 0.5 + 0.9 leaves 50.
    static const Case cases[] = {
        {"47 pixels wide", {0.0f, 0.0f, 0.47f, 0.6f}, false},
        {"48 pixels wide", {0.0f, 0.0f, 0.48f, 0.6f}, true},
        {"cut at the edge to 40 pixels", {0.6f, 0.0f, 0.9f, 1.0f}, false},
        {"cut at the edge to 50 pixels", {0.5f, 0.5f, 0.9f, 0.9f}, true},
        {"empty box", {0.3f, 0.3f, 0.0f, 0.5f}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine->score_detection(px, 100, 100, c.box, false).has_value(), c.analysed)
            << c.name;
    // A buffer one byte short of width * height * 4 is refused.
    EXPECT_FALSE(engine->score_detection(std::span(px).first(px.size() - 1), 100, 100,
                                         FocusBox{0, 0, 1, 1}, false));
    // An empty buffer does match a 0 x 0 image in size, so zero dimensions need a refusal of their
    // own.
    EXPECT_FALSE(engine->score_detection({}, 0, 0, FocusBox{0, 0, 1, 1}, false));
}

TEST_F(FocusEngine, EyeThresholdDecidesPatchCentre) {
    const auto px = fixture(320, 240);
    struct Case {
        float score;
        bool on_eye;
    };
    // The limit is inclusive: 0.6 puts the patch on the eye and 0.59 does not.
    static const Case cases[] = {{0.59f, false}, {0.6f, true}};
    for (const auto& c : cases) {
        auto engine = FocusAdvancedEngine::load(mask_, eye_model(c.score), false, 1);
        ASSERT_TRUE(engine) << engine.error().message;
        auto m = engine->measure(px, 320, 240, FocusBox{0, 0, 1, 1}, true);
        ASSERT_TRUE(m);
        // The eye is reported at either score; the threshold only decides whether the patch is
        // centred on it.
        ASSERT_TRUE(m->eye_info) << c.score;
        ASSERT_EQ(m->eye_info->eyes.size(), 1u);
        // Eye positions are fractions of the whole image. The model's box centre 80 divided by the
        // letterbox scale 640 / 320 = 2 gives pixel 40, hence 0.125 across.
        EXPECT_FLOAT_EQ(m->eye_info->eyes[0].x, 40.0f / 320);
        EXPECT_FLOAT_EQ(m->eye_info->eyes[0].y, 40.0f / 240);
        EXPECT_FLOAT_EQ(m->eye_info->eyes[0].confidence, c.score);
        EXPECT_EQ(m->centred_on_eye, c.on_eye) << c.score;
        if (c.on_eye) {
            // Pixel (40, 40) is on the plain background, outside the ellipse, so a patch there can
            // only have come from the eye.
            EXPECT_EQ(m->patch_centre, (std::pair<uint32_t, uint32_t>{40, 40}));
        } else {
            // The salient point lies on the subject, right of centre.
            EXPECT_GT(m->patch_centre.first, 120u) << m->patch_centre.first;
        }
        // Without the eye flag no eye information is recorded.
        auto off = engine->measure(px, 320, 240, FocusBox{0, 0, 1, 1}, false);
        ASSERT_TRUE(off);
        EXPECT_FALSE(off->eye_info);
        EXPECT_FALSE(off->centred_on_eye);
    }
}

TEST_F(FocusEngine, EndToEndVerdict) {
    auto engine = FocusAdvancedEngine::load(mask_, eye_model(0.9f), false, 2);
    ASSERT_TRUE(engine) << engine.error().message;
    EXPECT_TRUE(engine->has_eye_detector());
    const auto px = fixture(320, 240);
    const FocusBox box{0.25f, 0.1f, 0.7f, 0.85f};
    auto result = engine->score_detection(px, 320, 240, box, true);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->label == "sharp" || result->label == "soft" || result->label == "blurry");
    EXPECT_NEAR(result->p_net + result->p_flou + result->p_acceptable, 1.0f, 1e-5);
    ASSERT_TRUE(result->eye_info);
    ASSERT_EQ(result->eye_info->eyes.size(), 1u);
    // Crop 224 x 204 from (80, 24): the eye at letterbox 80 / scale (640 / 224).
    const float crop_x = 80.0f / (640.0f / 224.0f);
    // The eye is carried from the crop back to the whole image: 80 / (640 / 224) = 28 crop pixels,
    // 28 / 224 = 0.125 of the crop, and 0.25 + 0.7 * 0.125 = 0.3375 of the image width.
    EXPECT_NEAR(result->eye_info->eyes[0].x, 0.25f + 0.7f * (crop_x / 224.0f), 1e-6);
    EXPECT_GE(result->score_ms, result->mask_ms);

    const auto measured = engine->measure(px, 320, 240, box, true);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->features.size(), 9u);
    // The ellipse lies wholly inside this crop and covers about 0.35 of it (π * 70.4 * 72 over 224
    // * 204 pixels), so the bounds leave room for a coarse mask while ruling out an empty or a
    // full one.
    EXPECT_GT(measured->features.at("subj_frac"), 0.2f);
    EXPECT_LT(measured->features.at("subj_frac"), 0.8f);
    EXPECT_GT(measured->features.at("lap_patch_m"), 0.0f);
    const auto again = focus_advanced::classify(measured->features);
    // Classifying the measured features again must give exactly the verdict of score_detection,
    // which ties the two entry points to the same features and classifier.
    EXPECT_EQ(again.p_net, result->p_net);
    EXPECT_EQ(again.label, result->label);
}

TEST_F(FocusEngine, LoadErrors) {
    auto no_mask = FocusAdvancedEngine::load(dir_ / "none.onnx", std::nullopt, false, 1);
    ASSERT_FALSE(no_mask);
    // Only the prefix is compared: it names the failing step and the model, while the rest comes
    // from the underlying load error and may vary.
    EXPECT_TRUE(no_mask.error().message.starts_with(
        "chargement du masque du sujet: chargement du modèle FOCUS_MASK: "))
        << no_mask.error().message;
    auto no_eyes = FocusAdvancedEngine::load(mask_, dir_ / "none.onnx", false, 1);
    ASSERT_FALSE(no_eyes);
    EXPECT_TRUE(no_eyes.error().message.starts_with(
        "chargement du détecteur d'œil: chargement du modèle EYE_DETECTOR: "))
        << no_eyes.error().message;
}

} // namespace
