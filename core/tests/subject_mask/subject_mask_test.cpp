// Subject mask: matte levels, input checks, model output checks and session recovery.
#include "core/inference/accelerator.hpp"
#include "core/subject_mask/subject_mask.hpp"
#include "core/tests/subject_mask/analysis_models.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using subject_mask::SubjectMasker;
using testing_support::TempDir;

// Bright left half (the subject for the stand-in model), dark right half.
std::vector<uint8_t> half_bright(uint32_t w, uint32_t h) {
    // The first factor is widened so that the product is computed in size_t and not in 32 bits.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // Pixels are interleaved RGB, row by row. With w = 40, columns 0 to 19 get 230 and columns 20
    // to 39 get 20.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * w + x) * 3 + c] = x < w / 2 ? 230 : 20;
    return rgb;
}

TEST(SubjectMask, MatteLevels) {
    struct Case {
        float heat;
        uint8_t level;
    };
    // The values fit a smooth step from 0.3 to 0.7. For 0.4, t = 0.25 and 3t² - 2t³ = 0.15625,
    // which times 255 gives about 40; for 0.6, t = 0.75 gives about 215. Anything outside is held
    // at 0 or 255. NaN must be caught explicitly, because converting it to an integer is
    // undefined.
    static const Case cases[] = {
        {0.3f, 0},   {0.0f, 0},
        {-2.0f, 0},  {0.4f, 40},
        {0.5f, 127}, {0.6f, 215},
        {0.7f, 255}, {1.0f, 255},
        {9.0f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(subject_mask::matte_level(c.heat), c.level) << c.heat;
}

TEST(SubjectMask, InputAndOutputSizeChecks) {
    // One byte more than the 36 a 4 x 3 crop needs: the size must match exactly, and extra bytes
    // are refused too.
    std::vector<uint8_t> rgb(4 * 3 * 3 + 1);
    auto input = subject_mask::model_input(rgb, 4, 3);
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().message, "tampon RGB de 37 octets pour un crop 4x3");
    // 0 x 5 x 3 is 0 bytes, so the empty buffer has the "right" size. Zero dimensions need their
    // own refusal.
    EXPECT_EQ(subject_mask::model_input({}, 0, 5).error().message,
              "tampon RGB de 0 octets pour un crop 0x5");

    // 160 x 160 = 25600 values where the 320 x 320 map needs 102400. Without this check,
    // resampling would read past the end of the output.
    const std::vector<float> small(160 * 160, 1.0f);
    auto heat = subject_mask::heat_from_output(small, 10, 10);
    ASSERT_FALSE(heat);
    EXPECT_EQ(heat.error().message, "U2Net a rendu 25600 valeurs, 102400 attendues");

    // The ImageNet normalisation of a grey crop, plane by plane.
    std::vector<uint8_t> grey(2 * 2 * 3, 128);
    auto tensor = subject_mask::model_input(grey, 2, 2);
    ASSERT_TRUE(tensor);
    ASSERT_EQ(tensor->size(), 3u * 320 * 320);
    EXPECT_NEAR((*tensor)[0], (128 / 255.0f - 0.485f) / 0.229f, 1e-5);
    // The tensor holds three whole planes one after the other, so this offset falls in the third
    // plane, which has its own mean and deviation.
    EXPECT_NEAR((*tensor)[2 * 320 * 320 + 5], (128 / 255.0f - 0.406f) / 0.225f, 1e-5);
}

TEST(SubjectMask, RunsStandInModels) {
    TempDir dir;
    const auto mask_model = analysis_test::make_model(dir, "mask");
    const auto small_model = analysis_test::make_model(dir, "mask_small");
    const auto constant_model = analysis_test::make_model(dir, "mask_constant");
    // make_model reports a failed generator by an empty path, so this must be checked before
    // loading.
    ASSERT_FALSE(mask_model.empty() || small_model.empty() || constant_model.empty());

    // Asking for 0 sessions still gives one, as a pool without any session could not serve a call.
    auto masker = SubjectMasker::load(mask_model, false, 0);
    ASSERT_TRUE(masker) << masker.error().message;
    EXPECT_EQ(masker->sessions().size(), 1u);

    const auto rgb = half_bright(40, 30);
    auto mask = masker->mask(rgb, 40, 30);
    ASSERT_TRUE(mask) << mask.error().message;
    ASSERT_EQ(mask->size(), 40u * 30);
    // Row 10, column 5 lies in the bright half and column 35 in the dark one. The mask holds 0 or
    // 1, while the matte below uses the range 0 to 255.
    EXPECT_EQ((*mask)[10 * 40 + 5], 1);
    EXPECT_EQ((*mask)[10 * 40 + 35], 0);
    auto matte = masker->matte(rgb, 40, 30);
    ASSERT_TRUE(matte);
    EXPECT_EQ((*matte)[10 * 40 + 5], 255);
    EXPECT_EQ((*matte)[10 * 40 + 35], 0);

    // A 1 x 1 crop is valid; a wrong-size buffer is refused before the model runs.
    const std::vector<uint8_t> one = {200, 10, 10};
    auto single = masker->heat(one, 1, 1);
    ASSERT_TRUE(single) << single.error().message;
    EXPECT_EQ(single->size(), 1u);
    EXPECT_EQ(masker->heat(one, 1, 2).error().message, "tampon RGB de 3 octets pour un crop 1x2");

    auto small = SubjectMasker::load(small_model, false, 1);
    // Loading accepts this model, since the size of its output is only checked once a call has run
    // it.
    ASSERT_TRUE(small);
    EXPECT_EQ(small->heat(rgb, 40, 30).error().message,
              "U2Net a rendu 25600 valeurs, 102400 attendues");

    // A 1 x 1 crop reads the normalised output halfway between rows and columns 159 and 160.
    const auto ramp_model = analysis_test::make_model(dir, "mask_ramp");
    ASSERT_FALSE(ramp_model.empty());
    auto ramp = SubjectMasker::load(ramp_model, false, 1);
    ASSERT_TRUE(ramp);
    auto middle = ramp->heat(one, 1, 1);
    ASSERT_TRUE(middle) << middle.error().message;
    // 159.5 * 320 + 159.5 = 51199.5, and divided by 102399 that is exactly 0.5. Sampling from a
    // corner of the map instead of its centre would give a value near 0 or 1.
    EXPECT_NEAR((*middle)[0], (159.5f * 320 + 159.5f) / (320 * 320 - 1), 1e-6);

    auto constant = SubjectMasker::load(constant_model, false, 2);
    ASSERT_TRUE(constant);
    auto flat = constant->heat(rgb, 40, 30);
    ASSERT_TRUE(flat);
    // A flat output has no spread to normalise by. Dividing by it would give NaN, which fails this
    // comparison; zeros mean that no subject was found.
    for (float v : *flat)
        EXPECT_EQ(v, 0.0f);
}

TEST(SubjectMask, LoadErrorsAndPoisonedSessionRecovery) {
    TempDir dir;
    const auto missing = dir / "absent.onnx";
    auto bad = SubjectMasker::load(missing, false, 3);
    ASSERT_FALSE(bad);
    // The message names the path before the runtime's own reason, which is not compared because
    // its wording belongs to the library.
    EXPECT_TRUE(bad.error().message.starts_with(
        "chargement du modèle FOCUS_MASK: " + missing.string() + ": "))
        << bad.error().message;

    const auto model = analysis_test::make_model(dir, "mask");
    auto masker = SubjectMasker::load(model, false, 2);
    ASSERT_TRUE(masker);
    const auto rgb = half_bright(20, 20);
    // A session left unusable is rebuilt by the next call that draws it.
    masker->sessions().poison(0);
    masker->sessions().poison(1);
    EXPECT_TRUE(masker->mask(rgb, 20, 20));
    EXPECT_TRUE(masker->mask(rgb, 20, 20));
    // When the rebuild itself fails, the call says so and the other session keeps working.
    const auto copy = dir / "copy.onnx";
    std::filesystem::copy_file(model, copy);
    auto fragile = SubjectMasker::load(copy, false, 2);
    ASSERT_TRUE(fragile);
    // The loaded sessions keep working without the file, but a rebuild reads it again from its
    // path. The model file must therefore stay in place for as long as the masker is used.
    std::filesystem::remove(copy);
    // Session 0 is the one a new masker draws first, so the next call meets the failure and the
    // one after it gets the healthy session.
    fragile->sessions().poison(0);
    auto failed = fragile->mask(rgb, 20, 20);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(
        "session masque empoisonnée: chargement du modèle FOCUS_MASK: "))
        << failed.error().message;
    EXPECT_TRUE(fragile->mask(rgb, 20, 20));
}

TEST(SubjectMask, ConcurrentCallsShareThePool) {
    TempDir dir;
    const auto model = analysis_test::make_model(dir, "mask");
    auto masker = SubjectMasker::load(model, false, 2);
    ASSERT_TRUE(masker);
    const auto rgb = half_bright(24, 16);
    // Computed before the threads start, as the reference each concurrent result must equal.
    const auto expected = masker->mask(rgb, 24, 16);
    ASSERT_TRUE(expected);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // Four threads on two sessions, so calls have to share them. The twelve results must not mix
    // or differ.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                auto got = masker->mask(rgb, 24, 16);
                if (!got || *got != *expected) ++mismatches;
            }
        });
    // The threads use the masker, the image and the counter by reference, so they must end before
    // the counter is read and before these locals are destroyed.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SubjectMask, SessionsRecordTheirAccelerator) {
    TempDir dir;
    const auto model = analysis_test::make_model(dir, "mask");
    // The masker is destroyed at the end of this statement, yet the next line still finds its
    // entry: the record is kept by model name, outside the masker.
    ASSERT_TRUE(SubjectMasker::load(model, false, 1));
    EXPECT_EQ(inference::accelerator("FOCUS_MASK"), "CPU");
    // No accelerated provider here: the session silently runs on the CPU and says why.
    auto accelerated = SubjectMasker::load(model, true, 1);
    ASSERT_TRUE(accelerated) << accelerated.error().message;
    // The second load replaces the entry left by the first, and the reason for the fallback is
    // part of the recorded text.
    EXPECT_EQ(inference::accelerator("FOCUS_MASK"), "CPU (DirectML indisponible)");
    EXPECT_TRUE(accelerated->mask(half_bright(8, 8), 8, 8));
}

} // namespace
