// Class gates on tiny generated models and generated plant-gate assets: thresholds, length
// checks, asset refusals, the environment switch and the gates inside a species engine.
#include "core/animal_gate/animal_gate.hpp"
#include "core/bioclip/engine.hpp"
#include "core/insect_gate/insect_gate.hpp"
#include "core/plant_gate/plant_gate.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace class_gates_test {

namespace fs = std::filesystem;

// The generated gate models give the first value of the embedding back as their probability, so p
// sets the outcome directly. 1024 is the length that the gates accept.
std::vector<float> first_is(float p) {
    std::vector<float> e(1024, 0.0f);
    e[0] = p;
    return e;
}

/// A plant-gate asset text with the given values.
std::string asset(unsigned format, unsigned dim, std::vector<float> weights, float intercept,
                  const std::string& version = "2.5") {
    // The dimension comes from its own argument and not from weights.size(), so that a test can
    // build an asset whose two lengths disagree. The threshold is the same 1.8 in every asset.
    nlohmann::json j = {{"format", format},     {"encoder", "test"},
                        {"encoder_model_version", version},
                        {"embedding_dim", dim}, {"threshold", 1.8},
                        {"intercept", intercept}, {"weights", weights},
                        {"trained", "generated for tests"}};
    return j.dump();
}

// Only the first weight is set, so the score is the first value of the normalised embedding plus
// the intercept. An embedding with 3 in front and zeros after it normalises to 1, and an intercept
// of 0.8 then gives 1.8.
std::string plain_asset(float intercept = 0.0f, const std::string& version = "2.5") {
    std::vector<float> w(1024, 0.0f);
    w[0] = 1.0f;
    return asset(1, 1024, w, intercept, version);
}

} // namespace class_gates_test

using namespace class_gates_test;

TEST(ClassGates, OnnxGateThresholds) {
    auto fp = animal_gate::AnimalGate::load(model_fixtures::model_once("animal_gate"));
    ASSERT_TRUE(fp) << fp.error().message;
    auto insect = insect_gate::InsectGate::load(model_fixtures::model_once("insect_gate"));
    ASSERT_TRUE(insect) << insect.error().message;
    struct Case {
        float p;
        bool false_positive, is_insect;
    };
    // Both limits are inclusive: 0.99 is already a false positive and 0.9999 already an insect,
    // while 0.9899 and 0.9998 fall just short. NaN reaches neither limit, so such a crop is let
    // through.
    static const Case cases[] = {
        {0.99f, true, false},     {0.9899f, false, false}, {0.9999f, true, true},
        {0.9998f, true, false},   {0.0f, false, false},
        {std::numeric_limits<float>::quiet_NaN(), false, false},
    };
    for (const auto& c : cases) {
        const auto e = first_is(c.p);
        auto p = (*fp)->p_false_positive(e);
        ASSERT_TRUE(p) << p.error().message;
        // NaN is not equal to itself, so the comparison would fail even when the model hands it
        // back correctly.
        if (!std::isnan(c.p)) {
            EXPECT_EQ(*p, c.p);
        }
        EXPECT_EQ((*fp)->is_false_positive(e), c.false_positive) << c.p;
        EXPECT_EQ((*insect)->is_insect(e), c.is_insect) << c.p;
    }
}

TEST(ClassGates, WrongLengthFailsBeforeTheModel) {
    auto fp = animal_gate::AnimalGate::load(model_fixtures::model_once("animal_gate"));
    ASSERT_TRUE(fp);
    auto insect = insect_gate::InsectGate::load(model_fixtures::model_once("insect_gate"));
    ASSERT_TRUE(insect);
    // One value too few and one too many, so a check that only looked for short input would be
    // caught.
    for (std::size_t n : {1023u, 1025u}) {
        const std::vector<float> e(n, 1.0f);
        const std::string expected = "embedding de " + std::to_string(n) + " valeurs, 1024 attendues";
        auto p = (*fp)->p_false_positive(e);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().message, expected);
        // p_false_positive hands the error to its caller, but the two yes/no calls turn it into
        // false and a line on stderr. The capture covers just those two calls, and each gate's
        // line is then looked for in the shared text.
        testing::internal::CaptureStderr();
        EXPECT_FALSE((*fp)->is_false_positive(e));
        EXPECT_FALSE((*insect)->is_insect(e));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[gate] p_fp indisponible, on laisse passer: " + expected + "\n"),
                  std::string::npos);
        EXPECT_NE(err.find("[gate] p_insect indisponible, on laisse passer: " + expected + "\n"),
                  std::string::npos);
    }
}

TEST(ClassGates, LoadFailuresNameThePath) {
    testing_support::TempDir dir;
    // A file that exists but holds no model, against a path with no file further down: both must
    // come back as errors with the gate's own prefix.
    testing_support::write_file(dir / "broken.onnx", "not a model");
    auto fp = animal_gate::AnimalGate::load(dir / "broken.onnx");
    ASSERT_FALSE(fp);
    EXPECT_TRUE(fp.error().message.starts_with("chargement du portillon faux-positif: " +
                                               (dir / "broken.onnx").string()))
        << fp.error().message;
    auto insect = insect_gate::InsectGate::load(dir / "missing.onnx");
    ASSERT_FALSE(insect);
    EXPECT_TRUE(insect.error().message.starts_with("chargement du portillon insecte: "));
}

TEST(PlantGate, ScoreAndThreshold) {
    struct Case {
        float intercept;
        std::vector<float> embedding;
        std::optional<float> score;
        bool plant;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The all-zero embedding is paired with an intercept of 1.8. If it were scored as 0 plus the
    // intercept it would land on the threshold; it has no direction to normalise, so it gets no
    // score at all.
    std::vector<float> at_threshold(1024, 0.0f), with_inf(1024, 0.0f), scaled(1024, 0.0f);
    with_inf[5] = inf;
    scaled[0] = 3.0f; // normalised to 1 before the dot product
    // The plant limit is exclusive, unlike those of the two ONNX gates: 1.0 + 0.8 is exactly 1.8
    // and not a plant. The expected 1.0f + 0.8001f is written as a sum so that it rounds in single
    // precision as the gate's own addition does. Without a score the answer is not a plant.
    const Case cases[] = {
        {1.8f, at_threshold, std::nullopt, false}, // all zero: no score
        {0.8f, scaled, 1.8f, false},               // exactly the threshold
        {0.8001f, scaled, 1.0f + 0.8001f, true}, // 1.8001 in single precision
        {0.0f, with_inf, std::nullopt, false},
        {0.0f, std::vector<float>(1023, 1.0f), std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto gate = plant_gate::PlantGate::from_text(plain_asset(c.intercept));
        ASSERT_TRUE(gate) << gate.error().message;
        EXPECT_EQ((*gate)->score(c.embedding), c.score) << c.intercept;
        EXPECT_EQ((*gate)->is_plant(c.embedding), c.plant) << c.intercept;
        EXPECT_FLOAT_EQ((*gate)->threshold(), 1.8f);
    }
}

// Each text must be refused with its own message. The one holding just a format lacks several
// keys, and the message names encoder_model_version; checking another key first would change it.
TEST(PlantGate, AssetRefusals) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {asset(2, 1024, std::vector<float>(1024, 0.0f), 0), "plant_gate.json: unknown format 2"},
        {asset(1, 1024, std::vector<float>(1023, 0.0f), 0),
         "plant_gate.json: 1023 weights for dim 1024"},
        {R"({"format":1})", "plant_gate.json: missing key \"encoder_model_version\""},
        {"", "plant_gate.json: invalid JSON"},
    };
    for (const auto& c : cases) {
        auto gate = plant_gate::PlantGate::from_text(c.text);
        ASSERT_FALSE(gate) << c.message;
        EXPECT_EQ(gate.error().message, c.message);
    }
}

// The switch knows only the exact values "0" and "off"; "OFF" and "false" leave the gate on. An
// encoder of unknown version is accepted, a known one must equal the version in the asset. An
// unreadable asset or another version gives a null gate and one line on stderr, not an error.
TEST(PlantGate, ChoiceForAnEngine) {
    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> version;
        std::string asset_text;
        bool gate;
        std::string line;
    };
    const Case cases[] = {
        {"0", std::nullopt, plain_asset(), false, "[plant-gate] disabled by WRENLO_PLANT_GATE\n"},
        {"off", std::nullopt, plain_asset(), false, "[plant-gate] disabled by WRENLO_PLANT_GATE\n"},
        {"OFF", std::nullopt, plain_asset(), true, ""},
        {"false", std::nullopt, plain_asset(), true, ""},
        {std::nullopt, "2.5", plain_asset(), true, ""},
        {std::nullopt, std::nullopt, plain_asset(), true, ""},
        {std::nullopt, "2.6", plain_asset(), false,
         "[plant-gate] trained for encoder 2.5, loaded encoder is 2.6: gate off until retrained\n"},
        {std::nullopt, std::nullopt, asset(2, 1024, std::vector<float>(1024, 0.0f), 0), false,
         "[plant-gate] embedded asset unreadable, gate off: plant_gate.json: unknown format 2\n"},
    };
    for (const auto& c : cases) {
        // The variable is set or cleared in every round, so a value in the shell that runs the
        // tests cannot decide a case.
        testing_support::ScopedEnv env;
        if (c.env)
            env.set("WRENLO_PLANT_GATE", *c.env);
        else
            env.unset("WRENLO_PLANT_GATE");
        testing::internal::CaptureStderr();
        auto gate = plant_gate::PlantGate::for_encoder_from(c.asset_text, c.version);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gate != nullptr, c.gate) << c.env.value_or("unset");
        // The whole of stderr is compared, so a gate that is accepted must also write nothing.
        EXPECT_EQ(err, c.line);
    }
}

TEST(PlantGate, NoCoefficientsShippedMeansNoGate) {
    testing_support::ScopedEnv env;
    // With the variable at "0" or "off" the gate would be null as well, but with the disabled line
    // in place of the one expected below.
    env.unset("WRENLO_PLANT_GATE");
    testing::internal::CaptureStderr();
    EXPECT_EQ(plant_gate::PlantGate::for_encoder(std::nullopt), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[plant-gate] embedded asset unreadable, gate off: ")) << err;
}

// A rejected crop is still a successful call: the profile comes back with an empty candidate list,
// and the engine counts the rejection.
TEST(ClassGates, RejectedCropInAnEngine) {
    bioclip_fixtures::LogCapture log;
    testing_support::TempDir dir;
    fs::create_directories(dir / "idx");
    bioclip_fixtures::write_ranking_fixture(dir / "idx");
    auto engine = bioclip::BioclipEngine::from_file(bioclip_fixtures::stand_in().path, dir / "idx",
                                                    dir / "idx" / "catalog.json", false, false,
                                                    std::nullopt, false);
    ASSERT_TRUE(engine) << engine.error().message;
    // The embedding comes from the encoder here and cannot be chosen as with first_is, so a
    // separate model is used whose verdict on this crop is a rejection.
    auto gate = animal_gate::AnimalGate::load(model_fixtures::model_once("animal_gate_reject"));
    ASSERT_TRUE(gate) << gate.error().message;
    (*engine)->set_animal_gate(*gate);
    const auto pixels = model_fixtures::uniform_rgba(64, 48, 200, 40, 90);
    inference::Detection box;
    box.class_name = "bird";
    box.x2 = 1.0f;
    box.y2 = 1.0f;
    auto profile = (*engine)->identify_sync_profiled(pixels, 64, 48, box, 5);
    ASSERT_TRUE(profile) << profile.error().message;
    EXPECT_TRUE(profile->identified.candidates.empty());
    // The gate judges the embedding, so encoding has already happened when the crop is rejected,
    // and its result and timing stay in the profile.
    EXPECT_EQ(profile->embedding.size(), 1024u);
    EXPECT_GE(profile->timings.encode_ms, 0.0);
    EXPECT_EQ((*engine)->fp_rejected(), 1u);
}
