// The performance snapshot: its text at a fixed instant, the loop's tick that writes only while a
// batch works, and the route that appends one entry to the performance log.
#include "desktop/diagnostics/perf_snapshot.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/work_queue.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks the performance snapshot at three levels: the text built from a batch, a set of metrics
// and a given instant; the periodic tick, which decides by batch status whether to write; and the
// route, which writes regardless. The text tests need no server state, because the builder takes
// all its inputs as arguments. The other test counts entries in the real log file before and after
// each action, since that file keeps what earlier runs appended. The helper here fills a stage's
// statistics from a list of samples in the order given.
server::StageStat stat_of(std::initializer_list<double> samples) {
    server::StageStat stat;
    for (double v : samples) {
        // The first sample sets both ends, so the default values of min and max play no part.
        if (stat.count == 0) stat.min = stat.max = v;
        stat.min = std::min(stat.min, v);
        stat.max = std::max(stat.max, v);
        ++stat.count;
        stat.sum += v;
        stat.samples.push_back(v);
    }
    return stat;
}

// Without a log path the text is empty, which counts as zero entries.
std::string perf_log_text() {
    const auto path = applog::perf_log_path();
    return path ? testing_support::read_file(*path) : std::string();
}

TEST(PerfSnapshot, TextAtAFixedInstant) {
    const auto now = Clock::now();
    server::PerfSnapshotBatch batch{"rerun", server::BatchStatus::running, "", 40, 100, 0, 0};
    server::PerfMetrics metrics;
    // Two completions 4 s apart ending 0 s ago: 2 / 4 s = 0.5 per second.
    metrics.done_times = {now - 4s, now - 2s};
    metrics.stages["wrenlo:persist"] = stat_of({30.0, 40.0});
    metrics.stages["total:e2e"] = stat_of({800.0, 1000.0, 1500.0});
    // A stage without samples gets no line in the text.
    metrics.stages["wrenlo:queue"] = server::StageStat{};
    // Percentiles are actual samples, not interpolated values: p50 of 30 and 40 is 40, not 35. The
    // remaining 60 at 0.5 per second take 120 s, hence eta_min=2.0.
    EXPECT_EQ(server::perf_snapshot_text(batch, metrics, now),
              "PERF SNAPSHOT batch=\"rerun\" status=running halted=none done=40/100 rate=0.50/s "
              "eta_min=2.0 master_reads=0 icloud_fetches=0\n"
              "  total:e2e count=3 mean=1100.0 p50=1000.0 p95=1500.0 max=1500.0\n"
              "  wrenlo:persist count=2 mean=35.0 p50=40.0 p95=40.0 max=40.0");

    struct Case {
        std::vector<Clock::duration> done_ago;
        std::uint64_t done;
        std::string rate;
        std::string eta;
    };
    // A single completion gives no rate. Three with the oldest 10 s ago give 3 / 10 = 0.30, and 60
    // / 0.3 = 200 s is 3.3 minutes. With done at or past the total of 100 the rate stays but there
    // is no estimate.
    static const Case cases[] = {
        {{1s}, 40, "rate=n/a", "eta_min=n/a"},
        {{10s, 6s, 2s}, 40, "rate=0.30/s", "eta_min=3.3"},
        {{4s, 2s}, 100, "rate=0.50/s", "eta_min=n/a"},
        {{4s, 2s}, 120, "rate=0.50/s", "eta_min=n/a"},
    };
    for (const auto& c : cases) {
        server::PerfMetrics only_done;
        for (const auto ago : c.done_ago)
            only_done.done_times.push_back(now - ago);
        batch.done = c.done;
        const auto text = server::perf_snapshot_text(batch, only_done, now);
        // The surrounding spaces make the match cover whole fields, so a longer number cannot
        // pass.
        EXPECT_NE(text.find(" " + c.rate + " " + c.eta + " "), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }

    // The kind in its quoted form, the halt word, the counters.
    server::PerfSnapshotBatch odd{"a\"b\\c", server::BatchStatus::paused, "disk", 1, 2, 3, 4};
    // The quote and the backslash in the kind are each escaped with a backslash, so the quoted
    // field can still be told apart from the rest.
    EXPECT_EQ(server::perf_snapshot_text(odd, {}, now),
              "PERF SNAPSHOT batch=\"a\\\"b\\\\c\" status=paused halted=disk done=1/2 rate=n/a "
              "eta_min=n/a master_reads=3 icloud_fetches=4");
}

TEST(PerfSnapshot, TickWritesOnlyWhileABatchWorks) {
    diagnostics_fixture::DiagRig rig;
    // Sets the kind as well, which the last check of this test looks for. The lock ends with the
    // call, before the tick reads the batch.
    const auto set_status = [&](server::BatchStatus status) {
        std::lock_guard lock(rig.app().work.batch_mutex);
        rig.app().work.batch.status = status;
        rig.app().work.batch.kind = "rerun";
    };
    struct Case {
        server::BatchStatus status;
        bool writes;
    };
    static const Case cases[] = {
        {server::BatchStatus::idle, false},  {server::BatchStatus::running, true},
        {server::BatchStatus::paused, true}, {server::BatchStatus::cancelled, false},
        {server::BatchStatus::done, false},
    };
    for (const auto& c : cases) {
        set_status(c.status);
        const auto before = server_tests::count_of(perf_log_text(), "PERF SNAPSHOT");
        EXPECT_EQ(server::perf_snapshot_tick(rig.state()), c.writes);
        // `writes` adds as 0 or 1, so one line covers both the statuses that log and those that do
        // not.
        EXPECT_EQ(server_tests::count_of(perf_log_text(), "PERF SNAPSHOT"), before + c.writes)
            << static_cast<int>(c.status);
    }
    // Idle is a status for which the tick has just been shown to write nothing, so the entry below
    // must come from the route itself.
    set_status(server::BatchStatus::idle);

    // The route writes whatever the batch does.
    const auto router = server::build_router(rig.state());
    const auto before = server_tests::count_of(perf_log_text(), "PERF SNAPSHOT");
    const auto answer = server_tests::call(router, "POST", "/debug/perf-snapshot");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    EXPECT_EQ(server_tests::count_of(perf_log_text(), "PERF SNAPSHOT"), before + 1);
    EXPECT_NE(perf_log_text().find("PERF SNAPSHOT batch=\"rerun\" status=idle"), std::string::npos);
}

} // namespace
