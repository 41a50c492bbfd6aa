// The developer metrics route: the empty object, one encoder line, the skip log's bounds, the
// reset that keeps the batch, and the speed without a rate.
#include "desktop/diagnostics/dev_metrics.hpp"

#include "desktop/batch/work_queue.hpp"
#include "desktop/diagnostics/report_facts.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// Drives the developer metrics endpoint end to end: each test feeds the performance log, the skip
// log or the batch counters and then checks the JSON that comes back. The rig pairs a full server
// state with a router built on it, so requests and direct writes act on the same state. The
// performance figures live in a slot reached without that state, so they outlast a rig; the tests
// therefore reset first, and those that log lines or set completion times reset again at the end.
// The batch counters belong to the rig's state and survive a reset.
struct MetricsRig {
    diagnostics_fixture::DiagRig rig;
    server::Router router = server::build_router(rig.state());

    nlohmann::json get() {
        const auto answer = server_tests::call(router, "GET", "/dev/metrics");
        EXPECT_EQ(answer.status, 200);
        return nlohmann::json::parse(answer.body);
    }
    void reset() {
        const auto answer = server_tests::call(router, "POST", "/dev/metrics", {}, "ignored");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"ok":true})");
    }
    // Writes the counters under the batch mutex and drops it on return, so a request made right
    // after can take it.
    void batch(std::uint64_t total, std::uint64_t done) {
        std::lock_guard lock(rig.app().work.batch_mutex);
        rig.app().work.batch.total = total;
        rig.app().work.batch.done = done;
    }
};

TEST(DevMetrics, EmptyAfterResetAndOneEncoderLine) {
    MetricsRig m;
    m.reset();
    // The encoder label depends on the state and the environment, so it is asked for here and
    // spliced into the expected text instead of being written out.
    const std::string label = server::windows_encoder_ep_label(m.rig.state());
    const auto answer = server_tests::call(m.router, "GET", "/dev/metrics");
    // Comparing raw text rather than parsed JSON also fixes the key order, the 0.0 form of the
    // floats and the explicit nulls.
    EXPECT_EQ(answer.body,
              R"({"aggregate":[],"bioclipCompute":{"accelerator":")" + label +
                  R"(","anePct":0.0,"cpuMs":0.0,"cpuPct":0.0,"encodeMs":0.0,"gpuPct":0.0},)"
                  R"("lastLrId":null,"lastPhoto":[],"skips":{"counts":[],"recent":[],"total":0},)"
                  R"("speed":{"etaMinutes":null,"imagesPerSec":null,"remaining":0,)"
                  R"("windowSecs":20.0}})");

    server::perf_log("stage=bioclip lr_id=a encode_ms=30 search_ms=10");
    const auto metrics = m.get();
    const auto& compute = metrics["bioclipCompute"];
    EXPECT_EQ(compute["encodeMs"], 30.0);
    EXPECT_EQ(compute["cpuMs"], 10.0);
    EXPECT_EQ(compute["cpuPct"], 100.0);
    EXPECT_EQ(metrics["lastLrId"], "a");
    // One encoder line yields two rows, one for encode_ms and one for search_ms. The ASSERT stops
    // the test before the indexing below could go past the end.
    ASSERT_EQ(metrics["aggregate"].size(), 2u);
    EXPECT_EQ(metrics["aggregate"][0]["bucket"], "wrenlo");
    EXPECT_EQ(metrics["aggregate"][0]["task"], "bioclip_encode");
    EXPECT_EQ(metrics["aggregate"][0]["total"], 30.0);
    EXPECT_EQ(metrics["aggregate"][1]["task"], "bioclip_search");
    EXPECT_EQ(metrics["lastPhoto"][1],
              (nlohmann::json{{"bucket", "wrenlo"}, {"ms", 10.0}, {"task", "bioclip_search"}}));
    m.reset();
}

TEST(DevMetrics, SkipsBatchAndReset) {
    MetricsRig m;
    m.reset();
    // A frame-only state records in memory and writes no rows.
    const auto frame = server_tests::test_state();
    // Every third index is "raw": 0, 3, up to 747 makes 250, which leaves 500 for "tiny".
    for (int i = 0; i < 750; ++i)
        server::record_skip(frame, "cat", "p" + std::to_string(i), i % 3 == 0 ? "raw" : "tiny",
                            "folder", "label");
    // Gives the aggregate, the last photo and the last id something to lose, so the empty checks
    // after the reset prove something.
    server::perf_log("stage=thumb ms=5 lr_id=z");
    m.batch(100, 40);

    auto metrics = m.get();
    const auto& skips = metrics["skips"];
    EXPECT_EQ(skips["total"], 750);
    // The list is capped at 200 with the newest first, so it runs from p749 down to p550, while
    // the total and the counts still cover all 750.
    ASSERT_EQ(skips["recent"].size(), 200u);
    EXPECT_EQ(skips["recent"][0]["lrId"], "p749");
    EXPECT_EQ(skips["recent"][199]["lrId"], "p550");
    // The larger count comes first, although "raw" was the first reason recorded.
    EXPECT_EQ(skips["counts"], (nlohmann::json{{{"count", 500}, {"reason", "tiny"}},
                                               {{"count", 250}, {"reason", "raw"}}}));
    // Total 100, done 40, no rate.
    EXPECT_EQ(metrics["speed"]["remaining"], 60);
    EXPECT_TRUE(metrics["speed"]["etaMinutes"].is_null());
    EXPECT_TRUE(metrics["speed"]["imagesPerSec"].is_null());

    m.reset();
    // Assigning here replaces the object that `skips` refers into, so the checks below go through
    // `metrics` again.
    metrics = m.get();
    EXPECT_TRUE(metrics["aggregate"].empty());
    EXPECT_TRUE(metrics["lastPhoto"].empty());
    EXPECT_TRUE(metrics["lastLrId"].is_null());
    EXPECT_EQ(metrics["skips"]["total"], 0);
    EXPECT_TRUE(metrics["skips"]["recent"].empty());
    EXPECT_EQ(metrics["speed"]["remaining"], 60); // the batch is kept

    // Done beyond total counts no remaining photo.
    m.batch(10, 12);
    // The counters are unsigned, and a plain 10 - 12 would wrap to a huge number; the expected
    // answer is 0.
    EXPECT_EQ(m.get()["speed"]["remaining"], 0);
}

TEST(DevMetrics, SpeedWithARate) {
    const auto now = std::chrono::steady_clock::now();
    MetricsRig m;
    m.reset();
    m.batch(100, 40);
    {
        // The inner scope ends the lock on the shared slot before the metrics are built.
        auto& slot = server::perf_metrics();
        std::lock_guard lock(slot.mutex);
        slot.metrics.done_times = {now - std::chrono::seconds(4), now - std::chrono::seconds(2)};
    }
    // Called directly rather than through the route so that the test can pass its own instant. Two
    // completions over the 4 s since the first give 2 / 4 = 0.5 per second, and 60 remaining / 0.5
    // = 120 s, which is 2 minutes.
    const auto metrics = server::dev_metrics_json(m.rig.state(), now);
    EXPECT_DOUBLE_EQ(metrics["speed"]["imagesPerSec"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(metrics["speed"]["etaMinutes"].get<double>(), 2.0);
    m.reset();
}

} // namespace
