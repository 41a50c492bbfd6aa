// Report facts: the encoder label from flag, environment and calibration record, the system and
// policy texts, and the bounded read of the report files abandoning a late run.
#include "desktop/diagnostics/report_facts.hpp"

#include "core/bioclip/encoder_ep.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using testing_support::TempDir;

TEST(ReportFacts, EncoderLabel) {
    struct Case {
        bool degraded;
        const char* env; // nullptr: unset
        std::optional<bioclip::EncoderEp> record;
        const char* label;
    };
    static const Case cases[] = {
        {true, "dml", bioclip::EncoderEp::duo, "cpu(degraded)"},
        {false, "CPU", bioclip::EncoderEp::duo, "cpu(env)"},
        {false, "Dml", std::nullopt, "dml(env)"},
        {false, "gpu", std::nullopt, "cpu(calibrating)"},
        {false, "gpu", bioclip::EncoderEp::dml, "dml(calibrated)"},
        {false, nullptr, bioclip::EncoderEp::duo, "duo(calibrated)"},
        {false, nullptr, std::nullopt, "cpu(calibrating)"},
    };
    for (const auto& c : cases) {
        TempDir data;
        if (c.record) {
            bioclip::EncoderEpRecord record;
            record.ep = *c.record;
            ASSERT_TRUE(bioclip::save_encoder_ep_record(
                            bioclip::encoder_ep_record_path(data.path()), record)
                            .has_value());
        }
        if (c.env)
            ::setenv("WRENLO_ENCODER_EP", c.env, 1);
        else
            ::unsetenv("WRENLO_ENCODER_EP");
        EXPECT_EQ(server::encoder_ep_label(c.degraded, data.path()), c.label)
            << c.degraded << " " << (c.env ? c.env : "-");
    }
    ::unsetenv("WRENLO_ENCODER_EP");
}

TEST(ReportFacts, Texts) {
    EXPECT_FALSE(server::os_version_for_report().empty());
    EXPECT_EQ(server::coreml_policy_summary(), "not macOS \u2014 ONNX/ORT on CPU");
}

TEST(ReportFacts, BoundedReadReturnsInTimeOrNothing) {
    const std::vector<server::ReportFile> files{{"a.log", "a"}};
    EXPECT_EQ(server::read_report_log_files_bounded([&] { return files; }), files);
    EXPECT_TRUE(server::read_report_log_files_bounded([]() -> std::vector<server::ReportFile> {
                    throw std::runtime_error("broken");
                }).empty());

    // A run that outlasts the wait: nothing is returned, and the run still ends later.
    diagnostics_fixture::Gate gate;
    diagnostics_fixture::Gate ended;
    const auto late = server::read_report_log_files_bounded(
        [&] {
            gate.wait();
            auto copy = files;
            ended.release(); // the last touch of the test's objects
            return copy;
        },
        std::chrono::milliseconds(50));
    EXPECT_TRUE(late.empty());
    gate.release();
    ended.wait();
}

} // namespace
