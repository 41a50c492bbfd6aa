// Session builder: accelerator texts, adapter choice, thread counts, and runs of a real model.
#include "core/inference/session.hpp"

#include "core/gpu_adapters/gpu_adapters.hpp"
#include "core/tests/inference/model_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using model_fixtures::FakeAccelerator;
using model_fixtures::ScopedBackend;
using model_fixtures::ScopedEnv;

// Builds CPU and accelerated sessions under text labels, reads back the accelerator text kept for
// each label, and then commits builders to a real model whose output is compared number by number.
// The text is looked up by label and not through the builder, so a test that reuses a label builds
// again before it reads. Adapter choice is checked against a fake backend and a replaced adapter
// enumerator, which must be in place before the build they are meant to influence. A commit
// consumes its builder, so each committed session starts from a fresh one.
TEST(InferenceSession, AcceleratorUnavailableHereFallsBackToCpu) {
    // nullptr unsets the variable, so a preference exported in the shell that runs the tests
    // cannot steer this build.
    ScopedEnv pref("WRENLO_GPU_PREFERENCE", nullptr);
    auto accelerated = inference::build_session(true, "TEST_ACCEL");
    ASSERT_TRUE(accelerated) << accelerated.error().message;
    EXPECT_FALSE(accelerated->accelerated());
    // The label's text tells a fallback from a session that asked for the CPU in the first place,
    // which reads plain "CPU".
    EXPECT_EQ(inference::accelerator("TEST_ACCEL"), "CPU (DirectML indisponible)");

    auto cpu = inference::build_session(false, "TEST_CPU");
    ASSERT_TRUE(cpu) << cpu.error().message;
    EXPECT_EQ(inference::accelerator("TEST_CPU"), "CPU");

    // A later build under the same label replaces the record.
    ASSERT_TRUE(inference::build_session(false, "TEST_ACCEL"));
    EXPECT_EQ(inference::accelerator("TEST_ACCEL"), "CPU");
    EXPECT_EQ(inference::accelerator("NEVER_BUILT"), std::nullopt);
}

TEST(InferenceSession, FallbackNoteOverwritesTheBuilderText) {
    // No session is built here: the text is recorded directly, so the second call is seen to
    // replace it under the same label.
    inference::record_accelerator("TEST_NOTE", "DirectML");
    inference::note_accelerator_fallback("TEST_NOTE", "CPU (DirectML failed to load)");
    EXPECT_EQ(inference::accelerator("TEST_NOTE"), "CPU (DirectML failed to load)");
}

TEST(InferenceSession, IntraThreadsFollowLogicalProcessors) {
    struct Case {
        std::optional<unsigned> processors;
        unsigned threads;
    };
    // Half the logical processors, rounded down, with a floor of two: 17 gives 8, 1 gives 0 and is
    // raised to 2, and an unknown count also gives 2.
    static const Case cases[] = {{16, 8}, {17, 8}, {4, 2}, {2, 2}, {1, 2}, {std::nullopt, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(inference::default_intra_threads(c.processors), c.threads)
            << c.processors.value_or(0);
}

TEST(InferenceSession, CoreMlPaths) {
    struct Case {
        const char* path;
        bool coreml;
    };
    // The extension is matched without regard to case and on the last path component alone, so
    // a.mlmodelc/model does not count although its folder has the extension.
    static const Case cases[] = {{"m/detector.MLPACKAGE", true},
                                 {"x.mlmodelc", true},
                                 {"detector.onnx", false},
                                 {"detector", false},
                                 {"a.mlmodelc/model", false}};
    for (const auto& c : cases)
        EXPECT_EQ(inference::is_coreml_path(c.path), c.coreml) << c.path;
}

// The adapter choice, through a scripted accelerator that accepts the provider.
TEST(InferenceSession, AdapterChoiceAndPreferenceOverride) {
    // The test keeps its own pointer to the fake because it reads last_choice and switches the
    // mode after the backend has been given it.
    auto fake = std::make_shared<FakeAccelerator>();
    ScopedBackend backend(fake);
    // A failed ASSERT returns from the test early; the destructor still removes the enumerator,
    // whose lambda refers to a local counter.
    struct RestoreEnumerator {
        ~RestoreEnumerator() { gpu_adapters::set_adapter_enumerator(nullptr); }
    } restore;
    int enumerations = 0;
    gpu_adapters::set_adapter_enumerator([&enumerations] {
        using gpu_adapters::RawAdapter;
        ++enumerations;
        // The software adapter takes index 0, so the expected device 1 is a position in this full
        // list, not among the hardware adapters alone. The ull suffix makes the shift 64-bit, as 8
        // << 30 does not fit a 32-bit int.
        return std::optional(std::vector<RawAdapter>{
            {true, u"Basic Render", 0, 0x1414, gpu_adapters::kSoftwareAdapterFlag},
            {true, u"Fake GPU 8G", 8ull << 30, 0x10de, 0}});
    });
    // A CPU session reads no preference and enumerates nothing.
    ASSERT_TRUE(inference::build_session(false, "TEST_PREF"));
    EXPECT_EQ(enumerations, 0);

    struct Case {
        const char* preference; // nullptr: unset
        const char* text;
        std::optional<std::uint32_t> device;
        inference::PerformancePreference pref;
    };
    using P = inference::PerformancePreference;
    // The match is exact: "High_Performance" and " default" are not recognised and behave like an
    // unset variable, which selects device 1 by the enumerated list. The lower-case names leave
    // the device empty and hand the preference to the provider, and the text then names no GPU.
    static const Case cases[] = {
        {nullptr, "DirectML · Fake GPU 8G", 1, P::HighPerformance},
        {"High_Performance", "DirectML · Fake GPU 8G", 1, P::HighPerformance},
        {" default", "DirectML · Fake GPU 8G", 1, P::HighPerformance},
        {"minimum_power", "DirectML", std::nullopt, P::MinimumPower},
        {"default", "DirectML", std::nullopt, P::Default},
        {"high_performance", "DirectML", std::nullopt, P::HighPerformance},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that the setting of one case ends before the next case
        // begins.
        ScopedEnv env("WRENLO_GPU_PREFERENCE", c.preference);
        auto builder = inference::build_session(true, "TEST_PREF");
        ASSERT_TRUE(builder) << builder.error().message;
        EXPECT_TRUE(builder->accelerated());
        EXPECT_EQ(inference::accelerator("TEST_PREF"), c.text)
            << (c.preference ? c.preference : "unset");
        EXPECT_EQ(fake->last_choice.device_id, c.device);
        // The preference is compared just where no device was chosen; in the rows with device 1
        // the pref column is not checked.
        if (!c.device) {
            EXPECT_EQ(fake->last_choice.preference, c.pref);
        }
    }

    // The three rows that expect device 1 need the adapter list, yet the counter stands at one.
    EXPECT_EQ(enumerations, 1) << "enumerated once, then cached";

    // No hardware adapter at all: the provider picks by HighPerformance.
    gpu_adapters::set_adapter_enumerator(
        [] { return std::optional<std::vector<gpu_adapters::RawAdapter>>(); });
    // The list cached from the previous enumerator must not survive its replacement, or this build
    // would still report Fake GPU 8G.
    ASSERT_TRUE(inference::build_session(true, "TEST_PREF"));
    EXPECT_EQ(inference::accelerator("TEST_PREF"), "DirectML");
    EXPECT_EQ(fake->last_choice.device_id, std::nullopt);

    // The backend is still there but now refuses the provider. The build succeeds all the same and
    // ends with the text used when no accelerator is available.
    fake->set_mode(FakeAccelerator::Mode::RefuseAppend);
    auto refused = inference::build_session(true, "TEST_PREF");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accelerated());
    EXPECT_EQ(inference::accelerator("TEST_PREF"), "CPU (DirectML indisponible)");
    gpu_adapters::set_adapter_enumerator(nullptr);
}

TEST(InferenceSession, CommitsFromFileAndMemoryAndRunsLikeNumpy) {
    testing_support::TempDir dir;
    const auto model = dir / "matmul.onnx";
    auto expected = model_fixtures::make_model("matmul", model);
    ASSERT_TRUE(expected);
    const auto input = (*expected)["input"].get<std::vector<float>>();
    const auto want = (*expected)["output"].get<std::vector<float>>();

    // The file is read once as text and copied into unsigned bytes, so both loop passes load the
    // same model content.
    const std::string bytes_text = testing_support::read_file(model);
    const std::vector<std::uint8_t> bytes(bytes_text.begin(), bytes_text.end());
    for (bool from_memory : {false, true}) {
        auto builder = inference::build_session_with_threads(false, 1, "TEST_MATMUL");
        ASSERT_TRUE(builder) << builder.error().message;
        auto session = from_memory ? std::move(*builder).commit_from_memory(bytes)
                                   : std::move(*builder).commit_from_file(model);
        ASSERT_TRUE(session) << session.error().message;
        auto out = session->run({"X", input, {2, 4}}, {{"Y", "extract Y"}});
        ASSERT_TRUE(out) << out.error().message;
        // The size is asserted before the loop, which indexes both vectors by the length of want.
        ASSERT_EQ((*out)[0].values.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR((*out)[0].values[i], want[i], 1e-5);

        // An output name the model lacks comes back as an error value with the failing call as its
        // prefix, after the same session has already run well.
        auto wrong = session->run({"X", input, {2, 4}}, {{"Nope", "extract Nope"}});
        ASSERT_FALSE(wrong);
        EXPECT_TRUE(wrong.error().message.starts_with("session.run: ")) << wrong.error().message;
    }
}

TEST(InferenceSession, CommitFailureCarriesTheRuntimeMessage) {
    testing_support::TempDir dir;
    auto builder = inference::build_session_with_threads(false, 1, "TEST_BAD");
    ASSERT_TRUE(builder);
    auto session = std::move(*builder).commit_from_file(dir / "missing.onnx");
    // The missing file shows up at the commit; building the session before it succeeds because no
    // model is involved yet.
    ASSERT_FALSE(session);
    EXPECT_NE(session.error().message.find("missing.onnx"), std::string::npos)
        << session.error().message;
}

} // namespace
