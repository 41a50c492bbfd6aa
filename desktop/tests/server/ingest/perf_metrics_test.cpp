// Timing lines: the grammar, the recognised pairs, the aggregates and the throughput.
#include "desktop/server/perf_metrics.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace perf_metrics_test {

/// Empties the process-wide metrics for the scope of a test.
struct FreshMetrics {
    // Clearing at both ends keeps a test from seeing figures left by an earlier one and from
    // leaving its own to the next.
    FreshMetrics() { reset(); }
    ~FreshMetrics() { reset(); }
    // Assigning an empty value under the slot's mutex drops the stages, the last values, the last
    // lr_id and the done times in one step.
    static void reset() {
        auto& slot = server::perf_metrics();
        std::lock_guard lock(slot.mutex);
        slot.metrics = {};
    }
    // Returns a copy made while the lock is held, so the expectations can read it afterwards
    // without the mutex.
    static server::PerfMetrics copy() {
        auto& slot = server::perf_metrics();
        std::lock_guard lock(slot.mutex);
        return slot.metrics;
    }
};

} // namespace perf_metrics_test

using namespace perf_metrics_test;

TEST(PerfLog, Grammar) {
    struct Case {
        const char* line;
        std::map<std::string, double> recorded;
        std::optional<std::string> last_lr_id;
        std::size_t done;
    };
    // A figure belongs to the last stage named before it: "stage=thumb ms=5 stage=geo ms=7" gives
    // 5 to thumbnail and 7 to geocode, while "ms=5 stage=thumb" records nothing and its lr_id is
    // dropped too. Stage names are case-sensitive, a tab or a no-break space (the bytes c2 a0)
    // separates pairs, and hexadecimal, nan and empty values are refused. Both identify and
    // source_total feed "total:e2e", but only identify marks a photo as done.
    const Case cases[] = {
        {"stage=persist db_wait_ms=12.5 ms=40.0 lr_id=abc",
         {{"wrenlo:db_wait", 12.5}, {"wrenlo:persist", 40.0}}, "abc", 0},
        {"lr_id=x ms=5 stage=thumb", {}, std::nullopt, 0},
        {"stage=rtdetr lr_id=a px=640x480 decode_ms=3.0 infer_ms=20.0",
         {{"wrenlo:jpeg_decode", 3.0}, {"wrenlo:rtdetr_infer", 20.0}}, "a", 0},
        {"stage=bioclip dets=3 encode_ms=7", {{"wrenlo:bioclip_encode", 7.0}}, std::nullopt, 0},
        {"stage=identify e2e_ms=250.0", {{"total:e2e", 250.0}}, std::nullopt, 1},
        {"stage=source_total ms=300", {{"total:e2e", 300.0}}, std::nullopt, 0},
        {"stage=thumb ms=5 stage=geo ms=7", {{"wrenlo:thumbnail", 5.0}, {"wrenlo:geocode", 7.0}},
         std::nullopt, 0},
        {"stage=Thumb ms=5", {}, std::nullopt, 0},
        {"stage=thumb\tms=1e1\xc2\xa0lr_id=u", {{"wrenlo:thumbnail", 10.0}}, "u", 0},
        {"stage=thumb ms=0x10 ms=nan ms=", {}, std::nullopt, 0},
        {"stage=mobile_identify ms=5 device=x", {}, std::nullopt, 0},
    };
    // Each row starts from empty metrics, so the maps are compared whole and an unexpected extra
    // key fails as well.
    for (const auto& c : cases) {
        FreshMetrics fresh;
        server::perf_log(c.line);
        const auto m = FreshMetrics::copy();
        EXPECT_EQ(m.last_values, c.recorded) << c.line;
        EXPECT_EQ(m.last_lr_id, c.last_lr_id) << c.line;
        EXPECT_EQ(m.done_times.size(), c.done) << c.line;
    }
}

TEST(PerfLog, AggregatesKeepAWindowOf256) {
    FreshMetrics fresh;
    for (int i = 1; i <= 300; ++i) server::perf_log("stage=geo ms=" + std::to_string(i));
    const auto m = FreshMetrics::copy();
    const auto& stat = m.stages.at("wrenlo:geocode");
    EXPECT_EQ(stat.count, 300u);
    EXPECT_EQ(stat.samples.size(), 256u);
    // Of the values 1 to 300 the last 256 stay, so the oldest one kept is 300 - 256 + 1 = 45.
    // Count, minimum and sum still cover all 300 values: the minimum 1 has long left the window.
    EXPECT_EQ(stat.samples.front(), 45.0);
    EXPECT_EQ(stat.min, 1.0);
    EXPECT_EQ(stat.max, 300.0);
    EXPECT_EQ(stat.sum, 300.0 * 301.0 / 2.0);
}

TEST(PerfLog, Quantiles) {
    server::StageStat stat;
    EXPECT_EQ(server::StageStat::pct(stat, 0.5), 0.0);
    // The samples are out of order on purpose: a quantile is taken by rank, not by position. The
    // median of 1, 2, 3, 4 is 3, an actual sample and not the mean 2.5; without samples the answer
    // is 0.
    stat.samples = {4, 1, 3, 2};
    EXPECT_EQ(server::StageStat::pct(stat, 0.5), 3.0);
    stat.samples = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(server::StageStat::pct(stat, 0.95), 10.0);
    EXPECT_EQ(server::StageStat::pct(stat, 0.0), 1.0);
}

TEST(PerfLog, Throughput) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    server::PerfMetrics m;
    // Only one mark is recent here, which is too few for a rate: the answer is empty, not zero.
    m.done_times = {now - 30s, now - 2s};
    EXPECT_EQ(server::PerfMetrics::rate_per_sec(m, now), std::nullopt);
    // The mark 30 s old does not enter the rate: the three later ones over the 10 s since the
    // first of them give 3 / 10 = 0.3, where all four over 30 s would give about 0.13.
    m.done_times = {now - 30s, now - 10s, now - 6s, now - 2s};
    auto rate = server::PerfMetrics::rate_per_sec(m, now);
    ASSERT_TRUE(rate);
    EXPECT_NEAR(*rate, 0.3, 1e-9);

    // The checks above work on a local object; perf_mark_photo_done writes to the process-wide
    // metrics, which therefore have to be emptied first.
    FreshMetrics fresh;
    server::perf_mark_photo_done();
    server::perf_mark_photo_done();
    EXPECT_EQ(FreshMetrics::copy().done_times.size(), 2u);
}
