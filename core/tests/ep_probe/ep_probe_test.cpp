// Accelerator self-check: comparison rules, the verdict file, and probe runs against a scripted
// accelerator whose outputs agree, differ, fail or hang.
#include "core/ep_probe/ep_probe.hpp"
#include "core/tests/support/wait.hpp"

#include "core/tests/inference/model_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

namespace {

using ep_probe::DetectorEpRecord;
using ep_probe::EpContext;
using ep_probe::EpVerdict;
using inference::Detection;
using model_fixtures::FakeAccelerator;
using model_fixtures::ScopedBackend;
using model_fixtures::ScopedEnv;
using testing_support::TempDir;

// The default box is 0.4 wide and 0.4 high, so two detections made without coordinates overlap
// completely. Cases that leave the box out therefore test confidence or class alone.
Detection det(unsigned cls, float confidence, float x1 = 0.2f, float y1 = 0.2f, float x2 = 0.6f,
              float y2 = 0.6f) {
    return {cls, std::string(inference::class_name(cls)), confidence, x1, y1, x2, y2};
}

TEST(EpProbe, DetectorOutputsAgree) {
    constexpr unsigned mammal = 3, bird = 1;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Moving a 0.4 by 0.4 box sideways by s leaves an overlap of 0.4 * (0.4 - s) and a union of
    // 0.32 minus that overlap. An IoU of 0.93 needs an overlap of 0.32 * 0.93 / 1.93, about
    // 0.1542. Dividing by the height gives 0.3855 of shared width, so s is about 0.0145.
    const float s93 = 0.4f - 0.2976f / 1.93f / 0.4f; // shift giving IoU 0.93 on 0.4-wide boxes
    struct Case {
        const char* what;
        std::vector<Detection> cpu, accelerated;
        EpVerdict expected;
    };
    // A fault on the CPU side makes the result inconclusive, since there is nothing to judge
    // against, while a fault on the accelerator side bans it. A swapped top class depends on how
    // close the CPU's own scores were: 0.62 against 0.55 counts as a near tie and is inconclusive,
    // 0.62 against 0.40 is a ban. The confidence gap case fails on 0.612 - 0.300 = 0.312, over the
    // limit of 0.25, although the boxes match at IoU 0.93.
    const Case cases[] = {
        {"same animal",
         {det(mammal, 0.612f)},
         {det(mammal, 0.598f, 0.2f + s93, 0.2f, 0.6f + s93, 0.6f)},
         EpVerdict::allowed()},
        {"confidence gap",
         {det(mammal, 0.612f)},
         {det(mammal, 0.300f, 0.2f + s93, 0.2f, 0.6f + s93, 0.6f)},
         EpVerdict::banned(
             "accelerator confidence 0.300 vs CPU 0.612 on the same animal (IoU 0.93, "
             "gap 0.312 > 0.25)")},
        {"weak CPU",
         {det(mammal, 0.25f)},
         {det(mammal, 0.598f)},
         EpVerdict::inconclusive(
             "CPU reference too weak (mammal 0.250, floor 0.3) — accelerator mammal 0.598")},
        {"no CPU detection",
         {},
         {},
         EpVerdict::inconclusive(
             "CPU reference too weak (nothing, floor 0.3) — accelerator nothing")},
        {"accelerator empty",
         {det(mammal, 0.61f)},
         {},
         EpVerdict::banned(
             "accelerator found no animal on the reference photo, CPU found mammal 0.610")},
        {"near-tied classes",
         {det(mammal, 0.62f), det(bird, 0.55f)},
         {det(bird, 0.7f)},
         EpVerdict::inconclusive(
             "top classes swapped between near-tied scores: accelerator bird 0.700 "
             "vs CPU mammal 0.620")},
        {"class differs",
         {det(mammal, 0.62f), det(bird, 0.40f)},
         {det(bird, 0.7f)},
         EpVerdict::banned("accelerator top class differs: bird 0.700 vs CPU mammal 0.620")},
        {"CPU non-finite",
         {det(mammal, 0.9f, nan)},
         {det(mammal, 0.9f)},
         EpVerdict::inconclusive("CPU output has non-finite values")},
        {"accelerator NaN",
         {det(mammal, 0.612f)},
         {det(mammal, 0.6f), det(bird, nan)},
         EpVerdict::banned("accelerator output has NaN/inf (CPU mammal 0.612)")},
        {"box elsewhere",
         {det(mammal, 0.612f)},
         {det(mammal, 0.598f, 0.7f, 0.7f, 0.9f, 0.9f)},
         EpVerdict::banned("accelerator has no box on the CPU's top animal (best IoU 0.00 < 0.5): "
                           "accelerator top mammal 0.598 vs CPU mammal 0.612")},
    };
    // Comparing the debug strings checks the kind and the text of a verdict together, and a
    // mismatch prints both in readable form.
    for (const auto& c : cases)
        EXPECT_EQ(ep_probe::debug_string(ep_probe::detector_outputs_agree(c.cpu, c.accelerated)),
                  ep_probe::debug_string(c.expected))
            << c.what;
}

TEST(EpProbe, EncoderOutputsAgree) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The vector (c, sqrt(1 - c * c)) has length 1, so its dot product with (1, 0), and thus the
    // cosine, is c itself. This lets the cases sit just above and just below the 0.995 limit.
    auto at_cosine = [](float c) { return std::vector<float>{c, std::sqrt(1 - c * c)}; };
    struct Case {
        std::vector<float> u, v;
        std::string expected;
    };
    // The CPU vector is judged before the lengths are compared: an empty CPU embedding against one
    // value is reported as unusable, not as a length mismatch. Zero and NaN vectors get their own
    // messages because no cosine can be formed from them. The same defect is inconclusive on the
    // CPU side and a ban on the accelerator side.
    const Case cases[] = {
        {{1, 0}, at_cosine(0.9951f), "Allowed"},
        {{1, 0},
         at_cosine(0.9949f),
         "Banned(\"accelerator embedding cosine 0.99490 vs CPU — below 0.995\")"},
        {{}, {1}, "Inconclusive(\"CPU embedding unusable (empty, zero or non-finite)\")"},
        {{0, 0}, {1, 0}, "Inconclusive(\"CPU embedding unusable (empty, zero or non-finite)\")"},
        {{1, nan}, {1, 0}, "Inconclusive(\"CPU embedding unusable (empty, zero or non-finite)\")"},
        {{1, 0}, {1, 0, 0}, "Banned(\"accelerator embedding has 3 values, CPU 2\")"},
        {{1, 0}, {nan, 0}, "Banned(\"accelerator embedding has NaN/inf\")"},
        {{1, 0}, {0, 0}, "Banned(\"accelerator embedding has no magnitude\")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ep_probe::debug_string(ep_probe::encoder_outputs_agree(c.u, c.v)), c.expected);
}

// Tag and model id match the contexts used by the tests below, so a record is current there as
// soon as the adapter matches too. A record for "cpu" stands for a ban and its reason says why,
// one for "dml" for an accelerator that passed. The CPU top stays unset, which the file test
// relies on when it looks for a null.
DetectorEpRecord record(const std::string& ep, std::optional<std::string> adapter = std::nullopt) {
    DetectorEpRecord r;
    r.ep = ep;
    r.reason = ep == "cpu" ? "wrong_values: accelerator found no animal" : "agrees with the CPU";
    r.adapter = std::move(adapter);
    r.directml_tag = "1.15.4";
    r.model_id = "detector.onnx";
    r.measured_at = 1700000000;
    r.dml_top = ep_probe::TopDetection{"mammal", 0.612f, {0.1f, 0.2f, 0.3f, 0.4f}};
    return r;
}

// A record counts as current when its version, runtime tag, model id and adapter all fit. The
// altered copies change one of these at a time, so a failing case points to the comparison that
// broke.
TEST(EpProbe, RecordCurrencyAndDecisions) {
    // The values are the runtime tag, the model id and the adapter, in that order. Here the
    // adapter is known, so a record without one does not match.
    const EpContext context{"1.15.4", "detector.onnx", "Fake GPU"};
    struct Case {
        const char* what;
        DetectorEpRecord record;
        bool current;
    };
    auto v2 = record("cpu", "Fake GPU");
    v2.version = 2;
    auto tag = record("cpu", "Fake GPU");
    tag.directml_tag = "1.15.5";
    auto model = record("cpu", "Fake GPU");
    model.model_id = "detector.pak";
    const Case cases[] = {
        {"same", record("cpu", "Fake GPU"), true},
        {"other adapter", record("cpu", "Other GPU"), false},
        {"adapter absent", record("cpu"), false},
        {"version 2", v2, false},
        {"new tag", tag, false},
        {"new model", model, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ep_probe::record_is_current(c.record, context), c.current) << c.what;
        // Each record in the table is for "cpu", so a decision to load on the CPU is expected
        // exactly when the record is current. A stale ban must not keep a new driver, model or
        // adapter off the accelerator.
        EXPECT_EQ(ep_probe::detector_load_on_cpu(true, c.record, context).has_value(), c.current)
            << c.what;
    }
    // The answer is the stored reason itself, so the caller can report why the CPU was chosen.
    EXPECT_EQ(ep_probe::detector_load_on_cpu(true, record("cpu", "Fake GPU"), context),
              "wrong_values: accelerator found no animal");
    // This and the next two checks name what cancels the decision even though nothing is stale: a
    // false first argument, a record that approved the accelerator, or no record at all.
    EXPECT_EQ(ep_probe::detector_load_on_cpu(false, record("cpu", "Fake GPU"), context),
              std::nullopt);
    EXPECT_EQ(ep_probe::detector_load_on_cpu(true, record("dml", "Fake GPU"), context),
              std::nullopt);
    EXPECT_EQ(ep_probe::detector_load_on_cpu(true, std::nullopt, context), std::nullopt);

    // The checks below ask whether a stored result still explains what the accelerator finds now.
    // A missing or stale record forces a comparison. A current one is enough when both it and the
    // new run have a top, or when both have none. A stored top with nothing found now, or with an
    // infinite confidence, means the behaviour changed and the CPU must be asked again.
    const std::vector<Detection> found = {det(3, 0.7f)};
    auto no_top = record("dml", "Fake GPU");
    no_top.dml_top.reset();
    EXPECT_TRUE(ep_probe::needs_cpu_comparison(std::nullopt, context, found));
    EXPECT_TRUE(ep_probe::needs_cpu_comparison(record("dml", "Other"), context, found));
    // An empty result does not force a comparison by itself: the record has no top either, so
    // nothing has changed.
    EXPECT_FALSE(ep_probe::needs_cpu_comparison(no_top, context, {}));
    EXPECT_FALSE(ep_probe::needs_cpu_comparison(record("dml", "Fake GPU"), context, found));
    EXPECT_TRUE(ep_probe::needs_cpu_comparison(record("dml", "Fake GPU"), context, {}));
    EXPECT_TRUE(ep_probe::needs_cpu_comparison(record("dml", "Fake GPU"), context,
                                               {det(3, std::numeric_limits<float>::infinity())}));
}

TEST(EpProbe, TopDetectionPrefersTheLastOfEquals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ep_probe::top_detection({}), std::nullopt);
    EXPECT_EQ(ep_probe::top_detection({det(1, nan)}), std::nullopt);
    // The NaN entry is passed over although it comes last, and the two at 0.8 tie. The later one
    // wins, which shows as class 0, "amphibian", with a left edge of 0.3 rather than 0.1.
    auto top = ep_probe::top_detection(
        {det(1, 0.5f), det(3, 0.8f, 0.1f), det(0, 0.8f, 0.3f), det(2, nan)});
    ASSERT_TRUE(top);
    EXPECT_EQ(top->class_name, "amphibian");
    EXPECT_FLOAT_EQ(top->bbox[0], 0.3f);
}

// The file is checked both as text and by reading it back. The text checks pin key names, key
// order and the two-space indent, which a round trip alone would not notice if saving and loading
// changed together.
TEST(EpProbe, RecordFile) {
    TempDir dir;
    const auto path = ep_probe::detector_ep_record_path(dir.path());
    EXPECT_EQ(path.filename(), "detector-ep.json");
    EXPECT_EQ(ep_probe::load_detector_ep_record(path), std::nullopt) << "no file";

    const auto saved = record("dml", "Fake GPU");
    ASSERT_TRUE(ep_probe::save_detector_ep_record(path, saved));
    const std::string text = testing_support::read_file(path);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"ep\": \"dml\",\n  \"reason\": "))
        << text;
    // The confidence must be written as 0.612. Widening the float to a double before printing
    // would give a long tail of digits such as 0.61199998.
    EXPECT_NE(text.find("\"dmlTop\": {\n    \"class\": \"mammal\",\n    \"confidence\": 0.612,"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"cpuTop\": null"), std::string::npos);
    EXPECT_EQ(ep_probe::load_detector_ep_record(path), saved);

    // Unknown keys are ignored; absent optional keys read as null; any other key is needed.
    testing_support::write_file(path, R"({"version":1,"ep":"cpu","reason":"r","directmlTag":"t",
        "modelId":"m","measuredAt":5,"extra":[1]})");
    auto lenient = ep_probe::load_detector_ep_record(path);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->adapter, std::nullopt);
    EXPECT_EQ(lenient->dml_top, std::nullopt);
    // This is the previous text without measuredAt and the extra key. One missing required key
    // rejects the whole record instead of filling in a default.
    testing_support::write_file(
        path, R"({"version":1,"ep":"cpu","reason":"r","directmlTag":"t","modelId":"m"})");
    EXPECT_EQ(ep_probe::load_detector_ep_record(path), std::nullopt);
    testing_support::write_file(path, "{broken");
    // A damaged file reads as if there were none, so it leads to a new probe rather than an error.
    EXPECT_EQ(ep_probe::load_detector_ep_record(path), std::nullopt);

    // Saving does not create the parent folder. The failure comes back as a result that the caller
    // can test.
    EXPECT_FALSE(ep_probe::save_detector_ep_record(dir / "missing" / "detector-ep.json", saved));
}

// The photo is checked by a few coarse colour facts instead of a pixel dump, so small changes in
// resizing do not break the test, while swapped channels or a flipped image would.
TEST(EpProbe, ReferencePhotoAndTensor) {
    auto image = ep_probe::reference_rgba();
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 640u);
    auto tensor = ep_probe::probe_reference_tensor(224);
    ASSERT_TRUE(tensor) << tensor.error().message;
    ASSERT_EQ(tensor->size(), 3u * 224 * 224);
    EXPECT_TRUE(
        std::all_of(tensor->begin(), tensor->end(), [](float v) { return v >= 0 && v <= 1; }));
    // Top rows are the dark window frame; the sky is blue, the grass green-brown.
    EXPECT_LT((*tensor)[0], 0.2f);
    // The tensor holds three full planes, red then green then blue, so a value is at channel *
    // plane + row * 224 + column.
    const std::size_t plane = 224 * 224;
    // Row 30, column 150 lies in the sky, at offset 6870. Row 200, column 200 lies in the grass,
    // at offset 45000.
    const std::size_t sky = 30 * 224 + 150, grass = 200 * 224 + 200;
    EXPECT_GT((*tensor)[2 * plane + sky], (*tensor)[sky]) << "sky more blue than red";
    EXPECT_GT((*tensor)[plane + grass], (*tensor)[2 * plane + grass])
        << "grass more green than blue";

    // Resizing keeps a flat colour flat.
    inference::RgbaImage flat{5, 3, model_fixtures::uniform_rgba(5, 3, 10, 200, 30)};
    // Going from 5x3 to 11x7 uses uneven factors, so the filter weights differ from pixel to
    // pixel. The colour survives just when the weights of each output pixel are normalised, at the
    // edges too.
    const auto up = ep_probe::resize_triangle(flat, 11, 7);
    EXPECT_EQ(up.pixels, model_fixtures::uniform_rgba(11, 7, 10, 200, 30));
}

// One model file serves the whole suite and is built once. The tests differ in the fake
// accelerator they put behind it and in the saved record they pass to the probe.
class ProbeRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder has to exist before model() is called, because that function dereferences the
        // pointer.
        dir_ = new TempDir;
        ASSERT_TRUE(model_fixtures::make_model("detector", model()));
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::filesystem::path model() { return *dir_ / "detector.onnx"; }

    // An accelerated detector whose runs go through `fake`.
    static inference::Detector accelerated(const std::shared_ptr<FakeAccelerator>& fake) {
        // The fake backend is installed just while this detector is loaded. The probe loads its
        // own CPU detector later, outside this scope, so the two sides of the comparison do not
        // both run through the fake.
        ScopedBackend backend(fake);
        auto detector = inference::load_rtdetr_from_file(model(), true);
        EXPECT_TRUE(detector) << detector.error().message;
        // A failed load returns null, which is why callers assert on the detector before they use
        // it.
        return detector ? *detector : nullptr;
    }
    // The adapter is unknown here, so record("dml"), which has none either, counts as current in
    // this fixture.
    const EpContext context{"1.15.4", "detector.onnx", std::nullopt};
    static TempDir* dir_;
};
TempDir* ProbeRun::dir_ = nullptr;

TEST_F(ProbeRun, VerdictsAgainstScriptedAccelerator) {
    struct Case {
        FakeAccelerator::Mode mode;
        EpVerdict::Kind kind;
        const char* text_start;
        const char* ep;
    };
    using M = FakeAccelerator::Mode;
    // The empty text start for Allowed matches any text. The other two stop where measured numbers
    // begin, as those depend on the model's output.
    static const Case cases[] = {
        {M::Agree, EpVerdict::Kind::Allowed, "", "dml"},
        {M::NoAnimal, EpVerdict::Kind::Banned,
         "accelerator found no animal on the reference photo, CPU found mammal ", "cpu"},
        {M::ShiftBoxes, EpVerdict::Kind::Banned,
         "accelerator has no box on the CPU's top animal (best IoU ", "cpu"},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeAccelerator>(c.mode);
        auto detector = accelerated(fake);
        ASSERT_TRUE(detector);
        // With no saved record the comparison has to run, so a fresh record and the CPU detector
        // are expected in the outcome. The generous time limit keeps a slow machine from turning a
        // verdict into a timeout.
        auto outcome = ep_probe::run_detector_probe(detector, model(), std::nullopt, context,
                                                    std::chrono::seconds(30));
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(outcome->verdict.kind, c.kind) << ep_probe::debug_string(outcome->verdict);
        EXPECT_TRUE(outcome->verdict.text.starts_with(c.text_start)) << outcome->verdict.text;
        // A ban is recorded too, with "cpu" as the choice, so that a later start can use the CPU
        // without measuring again.
        ASSERT_TRUE(outcome->record);
        EXPECT_EQ(outcome->record->ep, c.ep);
        EXPECT_EQ(outcome->record->model_id, "detector.onnx");
        EXPECT_TRUE(outcome->cpu_detector.has_value());
        ASSERT_TRUE(outcome->cpu_top);
        EXPECT_EQ(outcome->cpu_top->class_name, "mammal");
        EXPECT_GE(outcome->cpu_top->confidence, 0.5f) << "the reference photo is an easy animal";
        // The CPU run registers under its own label, which shows that the reference did not go
        // through the accelerator.
        EXPECT_EQ(inference::accelerator("RTDETR_PROBE_CPU"), "CPU");
        if (c.mode == M::Agree) {
            EXPECT_EQ(outcome->record->reason, "agrees with the CPU");
            // Full equality is expected here, box included, and not just closeness within the
            // verdict's tolerances.
            EXPECT_EQ(outcome->dml_top, outcome->cpu_top);
        } else {
            EXPECT_EQ(outcome->record->reason, "wrong_values: " + outcome->verdict.text);
        }
    }
}

// The same detector and record are probed twice. Without the environment variable the stored
// result stands; with it the comparison runs again and ends in a ban.
TEST_F(ProbeRun, CurrentRecordSkipsTheComparisonUnlessForced) {
    auto fake = std::make_shared<FakeAccelerator>(FakeAccelerator::Mode::Agree);
    auto detector = accelerated(fake);
    ASSERT_TRUE(detector);
    auto saved = record("dml");
    // A distinctive CPU top is stored so that the outcome can be shown to repeat it. No CPU
    // detector is loaded on this path, so it cannot have been measured.
    saved.cpu_top = ep_probe::TopDetection{"mammal", 0.8f, {0.2f, 0.2f, 0.6f, 0.6f}};
    auto skipped =
        ep_probe::run_detector_probe(detector, model(), saved, context, std::chrono::seconds(30));
    ASSERT_TRUE(skipped) << skipped.error().text;
    EXPECT_EQ(skipped->verdict, EpVerdict::allowed());
    // No new record means there is nothing to save: the stored one remains valid.
    EXPECT_EQ(skipped->record, std::nullopt);
    EXPECT_FALSE(skipped->cpu_detector.has_value());
    EXPECT_EQ(skipped->cpu_top, saved.cpu_top);
    // The accelerator itself still runs, so its top is fresh even when the CPU comparison is
    // skipped.
    EXPECT_TRUE(skipped->dml_top);

    // This is set after the first run, since it overrides a current record and would leave the
    // skipping path untested.
    ScopedEnv forced("WRENLO_FORCE_DML_WRONG_DETECTIONS", "1");
    auto banned =
        ep_probe::run_detector_probe(detector, model(), saved, context, std::chrono::seconds(30));
    ASSERT_TRUE(banned) << banned.error().text;
    EXPECT_EQ(banned->verdict.kind, EpVerdict::Kind::Banned);
    EXPECT_TRUE(
        banned->verdict.text.starts_with("accelerator found no animal on the reference photo"));
    ASSERT_TRUE(banned->record);
    EXPECT_EQ(banned->record->ep, "cpu");
    // The forced fault removes the accelerator's detections, so the new record has no top on that
    // side.
    EXPECT_EQ(banned->record->dml_top, std::nullopt);
}

// A run that fails yields no verdict and no record to store. This keeps a device error apart from
// wrong values, which would be recorded as a ban.
TEST_F(ProbeRun, FailingAcceleratorIsAProbeError) {
    auto fake = std::make_shared<FakeAccelerator>(FakeAccelerator::Mode::Fail);
    auto detector = accelerated(fake);
    ASSERT_TRUE(detector);
    auto outcome = ep_probe::run_detector_probe(detector, model(), std::nullopt, context,
                                                std::chrono::seconds(30));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "probe error: session.run: device removed");
    // The flag separates an error that came back from a run that is still going, which the next
    // test covers.
    EXPECT_FALSE(outcome.error().timed_out);
}

// The timed-out run still occupies the session after the probe has returned. The session is
// reported as wedged until that run ends, so callers can avoid queueing more work on it.
TEST_F(ProbeRun, HangingAcceleratorTimesOutAndWedgesTheSession) {
    auto fake = std::make_shared<FakeAccelerator>(FakeAccelerator::Mode::Hang);
    auto detector = accelerated(fake);
    ASSERT_TRUE(detector);
    EXPECT_FALSE(ep_probe::ort_session_wedged(detector));
    // A current record with a top: once released, the probe ends without a CPU comparison.
    auto outcome = ep_probe::run_detector_probe(detector, model(), record("dml"), context,
                                                std::chrono::milliseconds(1500));
    ASSERT_FALSE(outcome);
    // The limit of 1500 ms is printed in whole seconds, rounded down to 1.
    EXPECT_EQ(outcome.error().text, "probe timed out after 1 s");
    EXPECT_TRUE(outcome.error().timed_out);
    // Waiting here makes sure the run has reached the blocking point before the wedged state is
    // checked and the fake is released.
    fake->wait_until_hanging();
    EXPECT_TRUE(ep_probe::ort_session_wedged(detector));
    // The blocked run can end just after this, so the wait that follows depends on it.
    fake->release();
    // The state clears on another thread some time after the release, so it is polled. The check
    // is then repeated to make a session that stays wedged fail the test.
    testing_support::wait_until([&] { return !ep_probe::ort_session_wedged(detector); });
    EXPECT_FALSE(ep_probe::ort_session_wedged(detector));
}

} // namespace
