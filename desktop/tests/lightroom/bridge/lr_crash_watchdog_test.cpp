// The Lightroom crash watchdog and the crash recovery over a scripted Lightroom host: the
// watchdog ticks on an injected clock, the recovery's waits move the host's clock and a Unix
// clock read from it.
#include "desktop/lightroom/lr_crash_watchdog.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/tests/batch/batch_fixture.hpp"
#include "desktop/tests/support/fake_lightroom_host.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lr_crash_watchdog_test {

using namespace server;
using server_tests::count_of;

// Base Unix time in seconds; the tests give their moments as offsets from it. It lies above the
// signed 32-bit maximum of 2147483647, so the times here need a wider type.
constexpr std::uint64_t T0 = 3'000'000'000;

// Gives every test its own catalog folder, scripted host and server. Members are initialised in
// declaration order, and the server's initialiser uses host while its callback uses main_path, so
// both must stay declared above it.
struct LrCrashRecovery : ::testing::Test {
    testing_support::TempDir dir;
    std::string main_path = (dir.path() / "Main.lrcat").string();
    std::shared_ptr<testing_support::FakeLightroomHost> host =
        std::make_shared<testing_support::FakeLightroomHost>();
    batch_fixture::Server server{[this](db::Connection&) { std::ofstream(main_path) << "catalog"; },
                                 host};
    // Taken after the server member is built, so lines logged during its construction stay out of
    // new_log().
    std::size_t log_mark = server_tests::log_text().size();

    std::string new_log() const { return server_tests::log_text().substr(log_mark); }
    /// Unix time that moves with the host's waits.
    std::uint64_t unix_now() const {
        // The slept time is divided by 1000 and truncated, so waits adding up to 9000 give T0 + 9.
        // Real time plays no part in the value.
        return T0 + static_cast<std::uint64_t>(host->slept().count() / 1000);
    }
    // The returned clock reads the host on each call rather than holding a fixed time, so a
    // recovery sees its own waits pass. It captures this and must not outlive the fixture.
    UnixClock clock() const {
        return [this] { return unix_now(); };
    }
    // Puts a running Lightroom batch in place. The counters are deliberately non-zero so that a
    // test can tell a reset from a field left alone; fields not set here, such as recycling_lr,
    // keep their earlier value.
    void lr_batch(std::string scope, std::uint64_t done = 0, std::uint64_t started_at = T0 - 100) {
        server.batch([&](BatchState& b) {
            b.status = BatchStatus::running;
            b.kind = "lr";
            b.scope = std::move(scope);
            b.done = done;
            b.total = 20;
            b.scanned = 5;
            b.scan_total = 9;
            b.started_at = started_at;
        });
    }
    // A test that never calls this leaves the server without any heartbeat, which is a case of its
    // own in NoHeartbeatEverCountsAsStale.
    void heartbeat_at(std::uint64_t t) {
        server.app().lr_last_seen.set(static_cast<std::int64_t>(t));
    }
    LrRecoveryCounters counters() { return server.app().lr_recovery_counters.get(); }
    std::vector<nlohmann::json> actions() {
        // The lock is held over the whole loop, so the queue cannot change while it is turned into
        // JSON; the caller gets independent values.
        std::lock_guard lock(server.app().pending_mutex);
        std::vector<nlohmann::json> out;
        for (const PendingAction& action : server.app().pending_actions)
            out.push_back(pending_action_json(action));
        return out;
    }
    bool recovering_lr() {
        return server.batch([](BatchState& b) { return b.recovering_lr; });
    }
};

// ---------------------------------------------------------------- the watchdog's ticks

struct LrCrashWatchdog : LrCrashRecovery {
    int started = 0;
    // Starts are counted instead of run, so no recovery changes the batch between ticks and the
    // next tick meets the same dead Lightroom again.
    CrashWatchdog watchdog{[this](const ServerState&) { ++started; }};

    // Both ends are included: T0 to T0 + 60 in steps of 10 makes seven ticks.
    void ticks(std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t now = from; now <= to; now += 10)
            watchdog.tick(server.state(), now);
    }
};

TEST_F(LrCrashWatchdog, ABatchThatDidNothingGetsThreeRecoveries) {
    lr_batch("all");
    // An age of exactly 45 s already counts as stale; the 44 s case further down is the other side
    // of that limit.
    heartbeat_at(T0 - 45);
    ticks(T0, T0 + 60); // seven ticks, Lightroom gone at each
    EXPECT_EQ(started, 3);
    const std::string log = new_log();
    for (const char* attempt : {"(1/3)", "(2/3)", "(3/3)"})
        EXPECT_EQ(count_of(log, std::string("Lightroom process gone — attempting auto-recovery ") +
                                    attempt),
                  1u)
            << attempt;
    EXPECT_EQ(count_of(log, "(4/3)"), 0u);
    // The age is part of the line, so this text matches the first tick alone; the next two
    // detections come at 55 s and 65 s.
    EXPECT_EQ(count_of(log, "LR crash watchdog: heartbeat stale 45s during an active batch"), 1u);
    EXPECT_EQ(host->count("probe"), 3) << "no probe once the limit is reached";
    const LrRecoveryCounters c = counters();
    EXPECT_EQ(c.crashes_detected, 3u);
    // The third and last counted crash falls on the tick at T0 + 20. The four later ticks change
    // neither the counter nor this time.
    EXPECT_EQ(c.last_crash_at, T0 + 20);

    // The batch ends: the watchdog goes idle and counts afresh for the next one.
    server.batch([](BatchState& b) { b.status = BatchStatus::done; });
    watchdog.tick(server.state(), T0 + 70);
    EXPECT_EQ(watchdog.attempts(), 0u);
    // The heartbeat is still the one from T0 - 45, so the new batch is stale at its first tick and
    // gets a recovery although the previous batch had used up its three.
    lr_batch("all", 0, T0 + 75);
    watchdog.tick(server.state(), T0 + 80);
    EXPECT_EQ(started, 4);
}

TEST_F(LrCrashWatchdog, ABatchThatProgressedRecoversFromEveryCrash) {
    lr_batch("all", 1);
    heartbeat_at(T0 - 100);
    // Two ticks while done is 1, then four more after it drops to 0, make the six starts expected
    // below.
    ticks(T0, T0 + 10);
    // The in-place resume sets done back to 0: the batch still counts as having progressed.
    server.batch([](BatchState& b) { b.done = 0; });
    ticks(T0 + 20, T0 + 50);
    EXPECT_EQ(started, 6);
    // The attempt number stays at 1 for a batch that has progressed, so the limit of three is
    // never reached.
    EXPECT_EQ(count_of(new_log(), "attempting auto-recovery (1/3)"), 6u);
}

TEST_F(LrCrashWatchdog, LightroomStillRunningLogsBusyAtMostEveryFiveMinutes) {
    struct Case {
        std::optional<bool> probe;
        const char* shown;
    };
    for (const Case& c : {Case{true, "Some(true)"}, Case{std::nullopt, "None"}}) {
        // Both a confirmed running process and an unknown probe result must hold back the
        // relaunch; only the wording in the log differs.
        host->probes = {c.probe};
        // A new watchdog per case, so the first case's last busy line cannot silence the second
        // case.
        CrashWatchdog fresh_watchdog{[this](const ServerState&) { ++started; }};
        lr_batch("all");
        heartbeat_at(T0 - 50);
        const std::size_t mark = server_tests::log_text().size();
        for (std::uint64_t now = T0; now <= T0 + 600; now += 10)
            fresh_watchdog.tick(server.state(), now);
        const std::string log = server_tests::log_text().substr(mark);
        EXPECT_EQ(
            count_of(log, "but Lightroom is still running (or unknown: " + std::string(c.shown) +
                              ") — busy, not crashed; NOT relaunching it"),
            3u) // at T0, T0 + 300 and T0 + 600
            << c.shown;
        // The age is 50 s at T0 only; the two repeats report 350 s and 650 s.
        EXPECT_EQ(count_of(log, "heartbeat stale 50s but Lightroom"), 1u);
        EXPECT_EQ(started, 0);
    }
}

TEST_F(LrCrashWatchdog, NoProbeWithoutAStaleHeartbeatOfARunningLightroomBatch) {
    struct Case {
        const char* name;
        // Takes the base fixture, whose members are public because it is a struct, so the lambdas
        // can change the server without knowing the watchdog fixture.
        std::function<void(LrCrashRecovery&)> arrange;
    };
    const Case cases[] = {
        {"heartbeat 44 s old", [](LrCrashRecovery& t) { t.heartbeat_at(T0 - 44); }},
        {"recovery running", [](LrCrashRecovery& t) { t.server.app().lr_recovering.store(true); }},
        {"folder batch",
         [](LrCrashRecovery& t) { t.server.batch([](BatchState& b) { b.kind = "folder"; }); }},
        {"paused batch",
         [](LrCrashRecovery& t) {
             t.server.batch([](BatchState& b) { b.status = BatchStatus::paused; });
         }},
    };
    for (const Case& c : cases) {
        // Each pass first restores a state that would trigger a probe: running, kind "lr",
        // heartbeat 100 s old, no recovery under way. The arrange step then spoils one condition,
        // so a missing probe can be put down to that condition.
        lr_batch("all");
        heartbeat_at(T0 - 100);
        server.app().lr_recovering.store(false);
        c.arrange(*this);
        CrashWatchdog fresh_watchdog{[this](const ServerState&) { ++started; }};
        fresh_watchdog.tick(server.state(), T0);
        // The host's count runs on over all cases, so it has to stay at 0 throughout.
        EXPECT_EQ(host->count("probe"), 0) << c.name;
        EXPECT_EQ(started, 0) << c.name;
    }
    server.app().lr_recovering.store(false);
}

TEST_F(LrCrashWatchdog, NoHeartbeatEverCountsAsStale) {
    lr_batch("all");
    watchdog.tick(server.state(), T0);
    EXPECT_EQ(started, 1);
    // With no heartbeat the age is the largest 64-bit unsigned value, which passes the staleness
    // limit without a separate branch in the log text.
    EXPECT_EQ(count_of(new_log(), "heartbeat stale 18446744073709551615s during an active batch"),
              1u);
}

TEST_F(LrCrashRecovery, TheSpawnedWatchdogTicksOnItsClockAndStartsTheRecovery) {
    lr_batch("all");
    heartbeat_at(T0 - 60);
    // The sleep callback is called by the spawned watchdog while the test waits, hence the
    // atomics. It refers to these locals, so the test must not return before the loop has made its
    // last call.
    std::atomic<int> sleeps{0};
    std::atomic<bool> ended{false};
    server::WatchTiming timing;
    timing.now = [] { return T0; };
    timing.sleep = [&](std::chrono::seconds s) {
        EXPECT_EQ(s, std::chrono::seconds(10));
        // The first sleep returns true and lets one tick happen; the second returns false and ends
        // the loop. That is why exactly one crash is expected.
        if (++sleeps <= 1) return true;
        ended = true;
        return false;
    };
    spawn_lr_crash_watchdog(server.state(), timing);
    // No catalog was ever reported: the recovery the tick started fails at once.
    testing_support::wait_until(
        [&] { return ended && counters().failed != 0 && !server.app().lr_recovering.load(); });
    EXPECT_TRUE(ended);
    EXPECT_EQ(counters().crashes_detected, 1u);
    EXPECT_EQ(counters().failed, 1u);
    EXPECT_FALSE(server.app().lr_recovering.load());
    EXPECT_EQ(count_of(new_log(), "attempting auto-recovery (1/3)"), 1u);
}

// ---------------------------------------------------------------- the recovery

TEST_F(LrCrashRecovery, RefreshBatchResumesInPlaceOnceAHeartbeatIsBack) {
    lr_batch("refresh", 7);
    server.app().lr_catalog_path.set(main_path);
    // The armed selection has four entries; the resumed action must carry its token and the count
    // 4, not the entries themselves.
    server.app().armed_lr_scope.set(
        std::make_pair(std::string("tok-1"), std::make_shared<const std::vector<std::string>>(
                                                 std::vector<std::string>{"A", "B", "C", "D"})));
    bool flagged_while_waiting = false;
    host->on_poll_wait = [&](int n) {
        flagged_while_waiting = recovering_lr();
        // A heartbeat that is already 14 s old when it is seen still counts as a reconnect. None
        // is set at the first wait, so the recovery has to go round twice.
        if (n == 2) heartbeat_at(unix_now() - 14);
    };
    recover_crashed_lr(server.state(), clock());

    // The flag is overwritten at each wait, so this holds the value seen at the second one.
    EXPECT_TRUE(flagged_while_waiting);
    EXPECT_EQ(host->count("switch " + main_path), 1);
    EXPECT_EQ(host->poll_waits(), 2);
    server.batch([&](BatchState& b) {
        EXPECT_EQ(b.status, BatchStatus::running);
        EXPECT_EQ(b.control, BatchControl::run);
        EXPECT_FALSE(b.recovering_lr);
        EXPECT_FALSE(b.recycling_lr);
        // lr_batch had set done 7, total 20, scanned 5 and scan_total 9; the resume clears all
        // four but keeps the scope "refresh".
        EXPECT_EQ(b.total, 0u);
        EXPECT_EQ(b.done, 0u);
        EXPECT_EQ(b.scanned, 0u);
        EXPECT_EQ(b.scan_total, 0u);
        EXPECT_EQ(b.lr_progress_at, unix_now());
        EXPECT_EQ(b.scope, "refresh");
    });
    const auto sent = actions();
    ASSERT_EQ(sent.size(), 1u);
    // The whole object is compared, so an additional key would fail the test too. The action says
    // "resume" although the batch keeps "refresh".
    EXPECT_EQ(sent[0], nlohmann::json({{"type", "analyze_catalog"},
                                       {"scope", "resume"},
                                       {"selection_token", "tok-1"},
                                       {"selection_count", 4}}));
    EXPECT_EQ(counters().reconnected_after_crash, 1u);
    EXPECT_EQ(counters().failed, 0u);
    EXPECT_FALSE(server.app().lr_recovering.load());
    const std::string log = new_log();
    EXPECT_EQ(count_of(log, "LR crash recovery: relaunching Lightroom on " + main_path), 1u);
    EXPECT_EQ(count_of(log, "LR crash recovery: reconnected — RESUMING refresh in place "
                            "(scope=resume)"),
              1u);
}

TEST_F(LrCrashRecovery, EmptyScopeStartsTheBatchAgainAsNew) {
    lr_batch("");
    server.app().lr_catalog_path.set(main_path);
    host->on_poll_wait = [&](int) { heartbeat_at(unix_now()); };
    recover_crashed_lr(server.state(), clock());

    server.batch([](BatchState& b) {
        EXPECT_EQ(b.kind, "lr");
        // An empty scope is replaced by "new" both in the batch and in the queued action.
        EXPECT_EQ(b.scope, "new");
        EXPECT_EQ(b.status, BatchStatus::running);
        EXPECT_FALSE(b.recovering_lr);
    });
    const auto sent = actions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"], "analyze_catalog");
    EXPECT_EQ(sent[0]["scope"], "new");
    EXPECT_EQ(counters().reconnected_after_crash, 1u);
    EXPECT_EQ(
        count_of(new_log(), "LR crash recovery: reconnected — resuming the batch (scope=new)"), 1u);
}

TEST_F(LrCrashRecovery, ARecoveryThatCannotRelaunchFailsAtOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> reported;
        bool switch_unsupported;
        const char* line;
    };
    const Case cases[] = {
        {"no path", std::nullopt, false,
         "LR crash recovery: no known catalog path — cannot relaunch"},
        {"empty path", std::string(), false,
         "LR crash recovery: no known catalog path — cannot relaunch"},
        {"not a catalog", std::string("/nope.lrcat"), false,
         R"(LR crash recovery: relaunch failed: {"error":"not_a_catalog","ok":false,)"},
        {"host cannot switch", main_path, true,
         R"(LR crash recovery: relaunch failed: {"detail":"no Lightroom on this system",)"
         R"("error":"lr_open_failed","ok":false})"},
    };
    // The failure counter is not reset between cases, so the expected value grows by one with each
    // of the four.
    std::uint64_t failed = 0;
    for (const Case& c : cases) {
        lr_batch("all");
        // Set beforehand so that the check below proves a failed recovery clears it.
        server.batch([](BatchState& b) { b.recycling_lr = true; });
        server.app().lr_catalog_path.set(c.reported);
        // Removes the error a case may have scripted, so the outcome depends on this case's own
        // flag.
        host->switch_error.reset();
        if (c.switch_unsupported) host->fail_switch_as_unsupported();
        // The first two cases expect the same line, so each case counts from its own mark.
        const std::size_t mark = server_tests::log_text().size();
        recover_crashed_lr(server.state(), clock());
        EXPECT_EQ(counters().failed, ++failed) << c.name;
        EXPECT_EQ(host->poll_waits(), 0) << c.name << ": no wait for a relaunch that did not start";
        EXPECT_EQ(count_of(server_tests::log_text().substr(mark), c.line), 1u) << c.name;
        server.batch([&](BatchState& b) {
            EXPECT_FALSE(b.recovering_lr) << c.name;
            EXPECT_FALSE(b.recycling_lr) << c.name;
        });
        EXPECT_FALSE(server.app().lr_recovering.load()) << c.name;
    }
    EXPECT_TRUE(actions().empty());
    EXPECT_EQ(counters().reconnected_after_crash, 0u);
}

TEST_F(LrCrashRecovery, GivesUpAfterThreeMinutesWithoutAHeartbeat) {
    lr_batch("all");
    server.app().lr_catalog_path.set(main_path);
    heartbeat_at(T0 - 60);
    recover_crashed_lr(server.state(), clock());
    // Sixty waits fill the 180 s, so the host's clock moves 3 s per wait. The old heartbeat at T0
    // - 60 must not be taken for a reconnect.
    EXPECT_EQ(host->poll_waits(), 60);
    EXPECT_EQ(counters().failed, 1u);
    EXPECT_EQ(
        count_of(new_log(), "LR crash recovery: gave up waiting 180s for Lightroom to reconnect"),
        1u);
    EXPECT_FALSE(recovering_lr());
    EXPECT_TRUE(actions().empty());
}

TEST_F(LrCrashRecovery, ABatchStoppedDuringTheWaitEndsTheRecoveryQuietly) {
    lr_batch("all");
    server.app().lr_catalog_path.set(main_path);
    host->on_poll_wait = [&](int) {
        // Cancelling inside the first wait shows that the batch status is looked at again after a
        // wait: the recovery ends there, neither failed nor reconnected, and still releases its
        // flags.
        server.batch([](BatchState& b) { b.status = BatchStatus::cancelled; });
    };
    recover_crashed_lr(server.state(), clock());
    EXPECT_EQ(host->poll_waits(), 1);
    EXPECT_EQ(counters().failed, 0u);
    EXPECT_EQ(counters().reconnected_after_crash, 0u);
    EXPECT_FALSE(recovering_lr());
    EXPECT_FALSE(server.app().lr_recovering.load());
    EXPECT_EQ(count_of(new_log(), "gave up waiting"), 0u);
}

TEST_F(LrCrashRecovery, OnlyOneRecoveryAtATime) {
    lr_batch("all");
    server.app().lr_catalog_path.set(main_path);
    // Plays the part of a recovery already under way. The second call must return before it
    // touches the host, the batch or the counters.
    server.app().lr_recovering.store(true);
    recover_crashed_lr(server.state(), clock());
    EXPECT_TRUE(host->calls().empty());
    EXPECT_FALSE(recovering_lr());
    EXPECT_EQ(counters().failed, 0u);
    EXPECT_TRUE(server.app().lr_recovering.load()) << "the running recovery's flag is left alone";
    server.app().lr_recovering.store(false);
}

} // namespace lr_crash_watchdog_test
