// Detector load failures: fallback decisions, the summary record, and the missing-library hint.
#include "core/detector_load/detector_load.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using detector_load::DetectorLoadAttempt;
using detector_load::EpResolution;
using detector_load::LoadOutcome;

// Checks, mostly through tables of cases, what follows a failed detector load: whether to retry on
// the CPU, how the attempts become one error record, and which libraries are reported missing.
// Outcomes and messages are supplied by the tables, so no detector is loaded. The error record is
// also written to JSON and read back. The last test changes the environment of the process and
// clears it again.
TEST(DetectorLoad, ResolveFallback) {
    struct Case {
        bool accelerated, coreml;
        LoadOutcome outcome;
        EpResolution expected;
    };
    using A = EpResolution::Action;
    // A retry on the CPU happens only when acceleration was asked for, CoreML is not in use and
    // the load failed or timed out; the label then names the reason. A failed CPU load has nothing
    // left to fall back to, so it gives up, as does a failed CoreML load.
    static const Case cases[] = {
        {true, false, LoadOutcome::Loaded, {A::NoFallback, ""}},
        {false, false, LoadOutcome::Loaded, {A::NoFallback, ""}},
        {true, false, LoadOutcome::Failed, {A::RetryOnCpu, "CPU (DirectML failed to load)"}},
        {true, false, LoadOutcome::TimedOut, {A::RetryOnCpu, "CPU (DirectML load timed out)"}},
        {false, false, LoadOutcome::TimedOut, {A::GiveUp, ""}},
        {false, false, LoadOutcome::Failed, {A::GiveUp, ""}},
        {true, true, LoadOutcome::Failed, {A::GiveUp, ""}},
    };
    // The rows have no names, so the inputs themselves are printed to identify a failing one.
    for (const auto& c : cases)
        EXPECT_EQ(detector_load::resolve_detector_ep(c.accelerated, c.coreml, c.outcome),
                  c.expected)
            << c.accelerated << c.coreml << int(c.outcome);
    // An outcome that needs no fallback still gets a label, the same one as a plain failure.
    EXPECT_EQ(detector_load::cpu_fallback_label(LoadOutcome::Loaded),
              "CPU (DirectML failed to load)");
}

TEST(DetectorLoad, FailureSummary) {
    struct Case {
        std::vector<DetectorLoadAttempt> attempts;
        const char* kind;
        const char* message;
        bool accel;
    };
    // Attempts keep their order and are joined with a bar. A timeout wraps its message as "timeout
    // (...)", while a failure shows it as it is. A timeout followed by a failure counts as
    // "failed", a lone timeout as "timeout", and no attempts give "failed" with an empty message.
    const Case cases[] = {
        {{{"hung in driver", true, LoadOutcome::TimedOut},
          {"load detector model: bad file", false, LoadOutcome::Failed}},
         "failed",
         "accelerated: timeout (hung in driver) | CPU: load detector model: bad file",
         true},
        {{{"stuck", false, LoadOutcome::TimedOut}}, "timeout", "CPU: timeout (stuck)", false},
        {{}, "failed", "", false},
    };
    for (const auto& c : cases) {
        auto e = detector_load::detector_load_failure(c.attempts, "advice");
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.hint, "advice");
        EXPECT_EQ(e.accel_requested, c.accel);
        EXPECT_GT(e.at, 1700000000u);
    }
    // This record comes from paths alone, without any attempt, so it has no hint and no
    // acceleration flag.
    auto nf = detector_load::DetectorLoadError::not_found({"/a/detector.onnx", "/b/detector.pak"});
    EXPECT_EQ(nf.kind, "notFound");
    EXPECT_EQ(nf.message,
              "no detector file in any candidate path: /a/detector.onnx, /b/detector.pak");
    EXPECT_EQ(nf.hint, std::nullopt);
    EXPECT_FALSE(nf.accel_requested);

    const auto json = detector_load::to_json(nf);
    // The record must start with kind. A plain nlohmann::json object sorts its keys and would put
    // hint before kind, so to_json has to return a type that keeps insertion order.
    EXPECT_EQ(json.dump().substr(0, 9), R"({"kind":")");
    // An absent hint is written as null, not left out.
    EXPECT_TRUE(json["hint"].is_null());
    // Parsed again as a plain, sorted object, so reading must not depend on the order of the keys.
    auto back = detector_load::load_error_from_json(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, nf);
    // With the other fields absent the read fails as a whole, and the message names the expected
    // type.
    auto bad = detector_load::load_error_from_json(nlohmann::json::parse(R"({"kind":"failed"})"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.ends_with("expected struct DetectorLoadError"));
}

TEST(DetectorLoad, MissingLibrariesAndHint) {
    testing_support::TempDir program, system;
    // Empty files are enough, because only their presence in a folder counts.
    testing_support::write_file(program / "libonnxruntime.so", "");
    testing_support::write_file(system / "libextra.so", "");
    struct Case {
        std::vector<std::filesystem::path> folders;
        std::vector<std::string> missing;
    };
    // A library counts as found if any of the folders holds it, whatever their order. Without
    // folders everything is missing, an empty folder name contributes nothing, and the missing
    // names keep the order in which they were asked for.
    const Case cases[] = {
        {{system.path(), program.path()}, {}},
        {{system.path()}, {"libonnxruntime.so"}},
        {{}, {"libonnxruntime.so", "libextra.so"}},
        {{"", program.path()}, {"libextra.so"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detector_load::missing_libraries({"libonnxruntime.so", "libextra.so"}, c.folders),
                  c.missing);

    // With nothing missing there is no hint at all, not an empty text.
    EXPECT_EQ(detector_load::vcredist_hint({}), std::nullopt);
    EXPECT_EQ(detector_load::vcredist_hint({"libonnxruntime.so"}),
              "Missing libonnxruntime.so — reinstall Wrenlo so that the ONNX Runtime library sits "
              "beside the program, and restart Wrenlo");
    // The test executable sits beside the runtime library, as the program does.
    EXPECT_TRUE(detector_load::missing_vc_runtime_dlls().empty());
}

TEST(DetectorLoad, ForcedCommitFailureSwitch) {
    struct Case {
        const char* value;
        bool forced;
    };
    // Unset, empty and "0" mean off; other texts mean on, so "yes" works like "1".
    static const Case cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        // setenv needs a real string, so the null case removes the variable instead. The final 1
        // lets each row overwrite the value of the row before.
        if (c.value)
            setenv("WRENLO_FORCE_DML_COMMIT_FAIL", c.value, 1);
        else
            unsetenv("WRENLO_FORCE_DML_COMMIT_FAIL");
        // The values change within one process, so the switch has to be read at each call and not
        // remembered from the first.
        EXPECT_EQ(detector_load::force_accel_commit_fail(), c.forced)
            << (c.value ? c.value : "unset");
    }
    // The environment is shared by the whole process, so a value left behind would reach tests
    // that run later.
    unsetenv("WRENLO_FORCE_DML_COMMIT_FAIL");
}

} // namespace
