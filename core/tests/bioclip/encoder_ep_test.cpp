// Execution-mode rules, the calibration record, the calibrated and simple load paths, and the
// two administration actions.
#include "core/bioclip/accel_admin.hpp"
#include "core/bioclip/encoder_ep.hpp"
#include "core/platform/processors.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using bioclip::EncoderEp;
using ep_probe::EpVerdict;
using testing_support::read_file;
using testing_support::write_file;

TEST(EncoderEp, ModeChoice) {
    struct Case {
        double dml, cpu;
        EpVerdict verdict;
        EncoderEp mode;
        std::optional<std::string> reason;
    };
    // Times are milliseconds per mode. At 10 against 25 the two are close enough to work together;
    // at 10 against 31 or 30 against 9 the faster one runs alone. A banned verdict forces the CPU
    // even when the accelerator is faster, and is the only case here that gives a reason. An
    // inconclusive verdict does not block. A time of 0.0 is valid, but negative and NaN
    // accelerator times rule the accelerator out.
    static const Case cases[] = {
        {10, 25, EpVerdict::allowed(), EncoderEp::duo, std::nullopt},
        {10, 31, EpVerdict::allowed(), EncoderEp::dml, std::nullopt},
        {30, 9, EpVerdict::allowed(), EncoderEp::cpu, std::nullopt},
        {8, 10, EpVerdict::banned("cosine 0.2"), EncoderEp::cpu, "wrong_values: cosine 0.2"},
        {0.0, 5, EpVerdict::allowed(), EncoderEp::dml, std::nullopt},
        {0.0, 0.0, EpVerdict::allowed(), EncoderEp::cpu, std::nullopt},
        {-1.0, 5, EpVerdict::allowed(), EncoderEp::cpu, std::nullopt},
        {10, 25, EpVerdict::inconclusive("no reference"), EncoderEp::duo, std::nullopt},
        {NAN, 5, EpVerdict::allowed(), EncoderEp::cpu, std::nullopt},
    };
    for (const auto& c : cases) {
        auto [mode, reason] = bioclip::choose_encoder_mode_checked(c.dml, c.cpu, c.verdict);
        EXPECT_EQ(mode, c.mode) << c.dml << " / " << c.cpu;
        EXPECT_EQ(reason, c.reason) << c.dml << " / " << c.cpu;
    }
}

TEST(EncoderEp, ThreadRules) {
    struct Case {
        std::optional<std::string> value;
        unsigned expected;
    };
    // Surrounding spaces and a leading plus are accepted. Zero, negative numbers, words, a bare
    // sign and a number too large for the type all fall back to the default of 8 and raise no
    // error.
    static const Case cases[] = {
        {std::nullopt, 8}, {"+6", 6}, {" 12 ", 12}, {"0", 8}, {"-2", 8},
        {"six", 8},        {"", 8},   {"+", 8},     {"-", 8}, {"99999999999999999999999", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bioclip::resolve_cpu_threads(c.value, 8), c.expected) << c.value.value_or("-");

    struct Machine {
        std::optional<unsigned> processors;
        unsigned cpu, duo, dml;
    };
    // In these rows the duo count is the processors less four but not below two: 16 gives 12,
    // while 6, 5 and 4 all give 2. The accelerator's count is half, rounded down, so 5 gives 2. An
    // unknown processor count is treated as 4.
    static const Machine machines[] = {
        {16, 16, 12, 8}, {4, 4, 2, 2}, {6, 6, 2, 3}, {5, 5, 2, 2}, {std::nullopt, 4, 2, 2}};
    for (const auto& m : machines) {
        const auto t = bioclip::encoder_threads(m.processors, std::nullopt);
        EXPECT_EQ(t.cpu_threads, m.cpu);
        EXPECT_EQ(t.duo_threads, m.duo);
        EXPECT_EQ(bioclip::dml_encoder_threads(m.processors), m.dml);
    }
    // An override applies to both counts as given; the duo count is not reduced further.
    const auto overridden = bioclip::encoder_threads(16, std::string("+6"));
    EXPECT_EQ(overridden.cpu_threads, 6u);
    EXPECT_EQ(overridden.duo_threads, 6u);
}

TEST(EncoderEp, SimplePathGraphLevel) {
    struct Case {
        std::optional<std::string> env;
        bool accel, disable;
        int level;
        const char* label;
    };
    // A usable variable wins over both flags, and "(env)" in the label shows it. "4" and "12" are
    // not levels, so the flags decide: 3 with acceleration, 1 without. When acceleration is wanted
    // but disabled, the level is 1 with a label of its own.
    static const Case cases[] = {
        {"3", true, true, 3, "Level3(env)"},  {"0", false, false, 0, "Disable(env)"},
        {"2", true, false, 2, "Level2(env)"}, {"4", true, false, 3, "default"},
        {"12", false, false, 1, "default"},   {std::nullopt, true, true, 1, "Level1(cpu-fallback)"},
    };
    for (const auto& c : cases) {
        const auto g = bioclip::simple_path_graph_level(c.env, c.accel, c.disable);
        EXPECT_EQ(g.level, c.level) << c.env.value_or("-");
        EXPECT_EQ(g.label, c.label) << c.env.value_or("-");
    }
}

TEST(EncoderEp, DiagnosticsText) {
    bioclip::EncoderEpRecord duo;
    duo.ep = EncoderEp::duo;
    struct Case {
        bool degraded;
        std::optional<std::string> forced;
        std::optional<bioclip::EncoderEpRecord> record;
        const char* expected;
    };
    // The order of precedence is degraded, then the forced mode, then the record. Forced names are
    // matched without regard to case. "duo" cannot be forced, so that row shows the record's mode.
    // With neither a forced mode nor a record, calibration is reported as pending.
    const Case cases[] = {
        {true, "dml", duo, "cpu(degraded)"},
        {false, "CPU", duo, "cpu(env)"},
        {false, "Dml", std::nullopt, "dml(env)"},
        {false, "duo", duo, "duo(calibrated)"},
        {false, std::nullopt, std::nullopt, "cpu(calibrating)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bioclip::describe_windows_encoder_ep(c.degraded, c.forced, c.record), c.expected);
}

TEST(EncoderEp, RecordFile) {
    testing_support::TempDir dir;
    const auto path = bioclip::encoder_ep_record_path(dir.path());
    EXPECT_EQ(path.filename(), "bioclip-encoder-ep.json");
    // The values are positional: version, mode, accelerator time, CPU time, time of measurement,
    // reason.
    bioclip::EncoderEpRecord record{2, EncoderEp::cpu, -1.0, 42.5, 1700000000, "dml_failed: boom"};
    ASSERT_TRUE(bioclip::save_encoder_ep_record(path, record).has_value());
    // The text is compared byte by byte, which fixes the key order, the two-space indent, the ".0"
    // of whole times and the absence of a final newline.
    EXPECT_EQ(read_file(path), "{\n  \"version\": 2,\n  \"ep\": \"cpu\",\n  \"dml_ms\": -1.0,\n"
                               "  \"cpu_ms\": 42.5,\n  \"measured_at\": 1700000000,\n"
                               "  \"reason\": \"dml_failed: boom\"\n}");
    EXPECT_EQ(bioclip::load_encoder_ep_record(path), record);

    record.reason.reset();
    record.ep = EncoderEp::duo;
    ASSERT_TRUE(bioclip::save_encoder_ep_record(path, record).has_value());
    // A missing reason is written as an explicit null and not left out.
    EXPECT_NE(read_file(path).find("\"reason\": null"), std::string::npos);
    EXPECT_EQ(bioclip::load_encoder_ep_record(path), record);

    // Each text has one fault: an old version, a mode in upper case, a repeated key, a null time,
    // a missing time, a negative measurement time, and a cut-off file. The absent reason in some
    // of them is not the fault, since the record accepted below has none either.
    static const char* unreadable[] = {
        R"({"version":1,"ep":"cpu","dml_ms":1.0,"cpu_ms":1.0,"measured_at":1,"reason":null})",
        R"({"version":2,"ep":"DML","dml_ms":1.0,"cpu_ms":1.0,"measured_at":1,"reason":null})",
        R"({"version":2,"ep":"cpu","ep":"dml","dml_ms":1.0,"cpu_ms":1.0,"measured_at":1})",
        R"({"version":2,"ep":"cpu","dml_ms":null,"cpu_ms":1.0,"measured_at":1})",
        R"({"version":2,"ep":"cpu","cpu_ms":1.0,"measured_at":1})",
        R"({"version":2,"ep":"cpu","dml_ms":1.0,"cpu_ms":1.0,"measured_at":-4})",
        "{\"version\":2,",
    };
    for (const char* text : unreadable) {
        write_file(path, text);
        EXPECT_FALSE(bioclip::load_encoder_ep_record(path).has_value()) << text;
    }
    // A newer version, an unknown key, a whole number for a time and a missing reason are all
    // tolerated, so a record from a later format still loads.
    write_file(path, R"({"version":3,"ep":"dml","dml_ms":4,"cpu_ms":9.5,"measured_at":7,"x":1})");
    ASSERT_TRUE(bioclip::load_encoder_ep_record(path).has_value());
    EXPECT_FALSE(bioclip::load_encoder_ep_record(dir / "missing.json").has_value());
}

// An accelerated provider whose encoder outputs are turned around (wrong values).
class NegatingAccelerator : public inference::AcceleratorBackend {
public:
    // Reports success without touching the session options, so the test needs no real device and
    // the model itself computes correct values.
    Result<void> append(const OrtApi*, OrtSessionOptions*,
                        const inference::DeviceChoice&) override {
        return {};
    }
    // Flipping every sign keeps the vector's length but turns its cosine with the CPU result to
    // -1. A check of length alone would miss it; only a comparison of values finds it.
    Result<void> after_run(std::string_view,
                           std::vector<inference::NamedOutput>& outputs) override {
        for (auto& o : outputs)
            for (float& v : o.values)
                v = -v;
        return {};
    }
};

// Member order matters: data must be declared before sentinel, whose initializer uses it. The log
// member redirects the application log before any load can write to it.
struct CalibrationFixture : ::testing::Test {
    bioclip_fixtures::LogCapture log;
    testing_support::ScopedEnv env;
    testing_support::TempDir data;
    std::filesystem::path sentinel = data / "bioclip-accel.attempt";
    CalibrationFixture() {
        // Settings from the developer's own environment would otherwise skip calibration or change
        // thread counts and graph level.
        env.unset("WRENLO_ENCODER_EP").unset("WRENLO_ENCODER_THREADS").unset("WRENLO_OPT_LEVEL");
    }
    Result<std::vector<bioclip::ModelSession>> load() {
        // The flag pair true, false selects the calibrated path; SimplePathAndLoadErrors calls the
        // loader directly to pass other pairs. The sentinel is the only path into the data folder
        // that the loader receives, so the record's place has to follow from it.
        return bioclip::load_encoder_session(bioclip_fixtures::stand_in().path, true, false,
                                             sentinel);
    }
};

TEST_F(CalibrationFixture, FailedAcceleratorRecordsCpu) {
    // The backend is swapped only for this scope, so the failure cannot reach other tests.
    model_fixtures::ScopedBackend backend(std::make_shared<model_fixtures::FakeAccelerator>(
        model_fixtures::FakeAccelerator::Mode::Fail));
    auto pool = load();
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    ASSERT_EQ(pool->size(), 1u);
    EXPECT_FALSE(pool->front().accelerated());
    // A failure that was handled still removes the attempt file, unlike the failed load in
    // SimplePathAndLoadErrors.
    EXPECT_FALSE(std::filesystem::exists(sentinel));
    const auto record = bioclip::load_encoder_ep_record(data / "bioclip-encoder-ep.json");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->ep, EncoderEp::cpu);
    // -1.0 stands for "no measurement"; choose_encoder_mode_checked treats such a negative time as
    // unusable. The CPU is still timed.
    EXPECT_EQ(record->dml_ms, -1.0);
    EXPECT_GT(record->cpu_ms, 0.0);
    ASSERT_TRUE(record->reason.has_value());
    // The record keeps the failed step followed by the error's details, while the log line below
    // names just the step.
    EXPECT_TRUE(record->reason->starts_with("dml_failed: calibration warm-up encode: "))
        << *record->reason;
    EXPECT_NE(read_file(data / "bioclip-encoder-ep.json").find("\"ep\": \"cpu\""),
              std::string::npos);
    EXPECT_TRUE(log.contains("[bioclip] DirectML calibration failed (calibration warm-up "
                             "encode); using CPU encoder, pool size=1"));
}

TEST_F(CalibrationFixture, WrongValuesKeepTheCpu) {
    // This accelerator runs without any error, so only the comparison with the CPU's values can
    // reject it, whatever its speed.
    model_fixtures::ScopedBackend backend(std::make_shared<NegatingAccelerator>());
    auto pool = load();
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    ASSERT_EQ(pool->size(), 1u);
    EXPECT_FALSE(pool->front().accelerated());
    const auto record = bioclip::load_encoder_ep_record(data / "bioclip-encoder-ep.json");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->ep, EncoderEp::cpu);
    ASSERT_TRUE(record->reason.has_value());
    EXPECT_TRUE(record->reason->starts_with("wrong_values: ")) << *record->reason;
    EXPECT_TRUE(log.contains("[bioclip] encoder values check: Banned("));
}

TEST_F(CalibrationFixture, RecordIsReusedAndForcedModesSkipIt) {
    model_fixtures::ScopedBackend backend(std::make_shared<model_fixtures::FakeAccelerator>());
    // The times are made up and the measurement time is 99, so a new calibration could not
    // reproduce this record by chance.
    bioclip::EncoderEpRecord duo{2, EncoderEp::duo, 10.0, 5.0, 99, std::nullopt};
    const auto record_path = data / "bioclip-encoder-ep.json";
    ASSERT_TRUE(bioclip::save_encoder_ep_record(record_path, duo).has_value());
    // A copy of the file's text: if it is unchanged after the load, nothing was measured or
    // written again.
    const std::string before = read_file(record_path);

    auto pool = load();
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    // Duo means two sessions in the pool, ordered by the recorded times with the faster one first.
    ASSERT_EQ(pool->size(), 2u);
    EXPECT_FALSE(pool->front().accelerated()); // cpu_ms < dml_ms: the CPU session first
    EXPECT_TRUE(pool->back().accelerated());
    EXPECT_EQ(read_file(record_path), before);
    EXPECT_TRUE(log.contains("[bioclip] encoder mode=Duo from prior calibration (dml=10ms "
                             "cpu=5ms, measured 99)"));

    env.set("WRENLO_ENCODER_EP", "CPU");
    // The record is removed first, so its absence after the load proves that a forced mode neither
    // calibrates nor writes one.
    std::filesystem::remove(record_path);
    auto forced = load();
    ASSERT_TRUE(forced.has_value());
    ASSERT_EQ(forced->size(), 1u);
    EXPECT_EQ(forced->front().label(), "BIOCLIP_ENCODER_CPU");
    EXPECT_FALSE(std::filesystem::exists(record_path));

    // The leading space is not trimmed, so the value is not recognised, although the thread
    // override does accept spaces. The loader warns and calibrates, and the record that appears
    // again confirms it.
    env.set("WRENLO_ENCODER_EP", " cpu");
    ASSERT_TRUE(load().has_value());
    EXPECT_TRUE(log.contains("WRENLO_ENCODER_EP=\" cpu\" not recognised (want cpu|dml) — "
                             "calibrating instead"));
    EXPECT_TRUE(bioclip::load_encoder_ep_record(record_path).has_value());
}

TEST_F(CalibrationFixture, ThreadOverrideIsLoggedEvenWhenMalformed) {
    env.set("WRENLO_ENCODER_EP", "cpu").set("WRENLO_ENCODER_THREADS", "six");
    ASSERT_TRUE(load().has_value());
    // "six" is not a number, so the count falls back to the usable processors, or 4 when unknown.
    // The test computes the same value because it depends on the machine.
    const unsigned n = platform::usable_processors().value_or(4);
    EXPECT_TRUE(log.contains("[bioclip] CPU encoder threads overridden to " + std::to_string(n) +
                             " via WRENLO_ENCODER_THREADS"));
    EXPECT_TRUE(log.contains("[bioclip] encoder EP forced to CPU via WRENLO_ENCODER_EP"));
}

TEST_F(CalibrationFixture, SimplePathAndLoadErrors) {
    // With the second flag also true the accelerator is skipped: there is one CPU session, no
    // calibration, and no attempt file left behind.
    auto cpu =
        bioclip::load_encoder_session(bioclip_fixtures::stand_in().path, true, true, sentinel);
    ASSERT_TRUE(cpu.has_value()) << cpu.error().message;
    ASSERT_EQ(cpu->size(), 1u);
    EXPECT_EQ(cpu->front().label(), "BIOCLIP_ENCODER_CPU");
    EXPECT_FALSE(std::filesystem::exists(sentinel));

    // With both flags false the simple path runs under the sentinel, and the error names the file
    // that could not be read.
    auto missing = bioclip::load_encoder_session(data / "nope.onnx", false, false, sentinel);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(
        missing.error().message.starts_with("read encoder file " + (data / "nope.onnx").string()))
        << missing.error().message;
    EXPECT_TRUE(std::filesystem::exists(sentinel)); // a failed watched load leaves it

    // The attempt file from the previous load is still there, yet calibration is entered. The
    // prefix tells the two paths apart, as both end in the same read error.
    auto calibration = bioclip::load_encoder_session(data / "nope.onnx", true, false, sentinel);
    ASSERT_FALSE(calibration.has_value());
    EXPECT_TRUE(calibration.error().message.starts_with(
        "read BioCLIP encoder (calibration): read encoder file"))
        << calibration.error().message;

    write_file(data / "garbage.onnx", "not a model");
    // The file can be read but is not a model, so the error comes from creating the session and
    // has another prefix. Passing std::nullopt loads without an attempt file.
    auto garbage = bioclip::load_encoder_session(data / "garbage.onnx", false, false, std::nullopt);
    ASSERT_FALSE(garbage.has_value());
    EXPECT_TRUE(garbage.error().message.starts_with("load BioCLIP encoder: "))
        << garbage.error().message;
}

TEST(AccelAdmin, ResetAndPin) {
    testing_support::TempDir data;
    const std::filesystem::path dir = data.path();
    for (const char* name : {"bioclip-accel.attempt", "bioclip-accel-notice.seen",
                             "bioclip-encoder-ep.json", "detector-ep.json"})
        write_file(data / name, "x");

    // Returns whether a CPU lock was present. None was written yet, so the result is false even
    // though four other files were deleted.
    EXPECT_FALSE(bioclip::reset_gpu_accel(dir));
    for (const char* name : {"bioclip-accel.attempt", "bioclip-accel-notice.seen",
                             "bioclip-encoder-ep.json", "detector-ep.json"})
        EXPECT_FALSE(std::filesystem::exists(data / name)) << name;

    // An old record must not outlive the pin, so one is put back to show that pinning deletes it.
    write_file(data / "bioclip-encoder-ep.json", "x");
    ASSERT_TRUE(bioclip::pin_cpu_encoder(dir).has_value());
    EXPECT_EQ(read_file(data / "bioclip-accel-disabled.lock"),
              "Pinned to the CPU encoder from Settings (user request).\n");
    EXPECT_TRUE(std::filesystem::exists(data / "bioclip-accel-notice.seen"));
    EXPECT_FALSE(std::filesystem::exists(data / "bioclip-encoder-ep.json"));

    // The lock written by pin_cpu_encoder makes the result true this time. The reset also removes
    // it, which the directory created at the same path further down depends on.
    EXPECT_TRUE(bioclip::reset_gpu_accel(dir));
    // The data folder is the parent of the database path; without a database path there is no
    // folder either.
    EXPECT_EQ(bioclip::data_dir_of(data / "wrenlo.duckdb"), dir);
    EXPECT_EQ(bioclip::data_dir_of(std::nullopt), std::nullopt);

    // A lock that cannot be written: nothing else changes.
    std::filesystem::create_directory(data / "bioclip-accel-disabled.lock");
    // A directory now occupies the lock's path, so writing the lock fails. The record must
    // survive, which means the lock has to be written before the record is deleted: in the other
    // order a failed pin would lose the calibration and still leave the encoder unpinned.
    write_file(data / "bioclip-encoder-ep.json", "kept");
    auto blocked = bioclip::pin_cpu_encoder(dir);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().code, Errc::io);
    EXPECT_TRUE(blocked.error().message.starts_with("cannot write the lock: "))
        << blocked.error().message;
    EXPECT_EQ(read_file(data / "bioclip-encoder-ep.json"), "kept");
}

} // namespace
