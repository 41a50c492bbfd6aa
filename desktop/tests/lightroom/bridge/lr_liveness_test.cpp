// The plug-in's liveness rules: classification, the stall alarm, the transition lines, and the
// halt of a Lightroom dispatch.
#include "desktop/lightroom/lr_liveness.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

namespace lr_liveness_test {

using namespace server;

// Kept for the call itself: test_home() runs during static initialisation, before the test bodies,
// and the reference is not read afterwards.
[[maybe_unused]] const std::filesystem::path& home = server_tests::test_home();

// The alarm takes the installed check as a function, so these two constants replace a look at the
// real system.
const std::function<bool()> INSTALLED = [] { return true; };
const std::function<bool()> NOT_INSTALLED = [] { return false; };

// The second argument, 1000, is the start time and stands in when no heartbeat exists. A heartbeat
// is fresh below 30 s, and a poll counts below 40 s: at 1100, a heartbeat from 1070 is too old, a
// poll from 1061 (39 s) still gives poller_only, and one from 1060 gives silent.
TEST(LrLiveness, ClassifiesByHeartbeatThenPoll) {
    struct Case {
        std::uint64_t now;
        std::optional<std::uint64_t> heartbeat, poll;
        Liveness want;
    };
    const Case cases[] = {
        {1029, std::nullopt, std::nullopt, Liveness::fresh}, // the start counts
        {1030, std::nullopt, std::nullopt, Liveness::silent},
        {1100, 1071, std::nullopt, Liveness::fresh},
        {1100, 1070, 1061, Liveness::poller_only},
        {1100, 1070, 1060, Liveness::silent},
        {1000, 1050, std::nullopt, Liveness::fresh}, // a heartbeat ahead of the clock
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify(c.now, 1000, c.heartbeat, c.poll), c.want) << c.now;
    // Once the plug-in is no longer fresh, a process that was not probed is reported as unknown;
    // while it is fresh, as in the next check, not_probed is passed through.
    EXPECT_EQ(classify(1100, 1000, 1000, std::nullopt, Process::not_probed).second,
              Process::unknown);
    EXPECT_EQ(classify(1010, 1000, 1000, std::nullopt, Process::not_probed).second,
              Process::not_probed);
}

// The wait before the alarm depends on the poller: 60 s of silence when nothing is heard, 120 s
// while polls still arrive. Each loop stops at the first alarm, so raised_at is the earliest tick
// that raised it.
TEST(StallAlarmStep, RaisesSilentAfterSixtyOrOneTwentySeconds) {
    StallAlarm alarm(1000);
    // Heartbeat at 1000; ticks every 10 s while Lightroom runs and nobody talks.
    Alarm last = Alarm::none;
    std::uint64_t raised_at = 0;
    for (std::uint64_t now = 1010; now <= 1100 && raised_at == 0; now += 10) {
        last = alarm.step(now, Liveness::silent, Process::running, 1000, INSTALLED);
        if (last == Alarm::silent) raised_at = now;
    }
    EXPECT_EQ(raised_at, 1060u);

    StallAlarm polled(1000);
    raised_at = 0;
    for (std::uint64_t now = 1010; now <= 1200 && raised_at == 0; now += 10)
        if (polled.step(now, Liveness::poller_only, Process::running, 1000, INSTALLED) ==
            Alarm::silent)
            raised_at = now;
    EXPECT_EQ(raised_at, 1120u);

    // A Lightroom that has quit is no stall, even after 110 s without a heartbeat; a fresh
    // heartbeat ends the alarm as well.
    EXPECT_EQ(alarm.step(1110, Liveness::silent, Process::gone, 1000, INSTALLED), Alarm::none);
    EXPECT_EQ(alarm.step(1120, Liveness::fresh, Process::not_probed, 1115, INSTALLED),
              Alarm::none);
}

TEST(StallAlarmStep, ATickGapMovesTheReference) {
    StallAlarm alarm(1000);
    EXPECT_EQ(alarm.step(1010, Liveness::silent, Process::running, 1000, INSTALLED), Alarm::none);
    // The machine slept 31 s: silence is counted again from 1041.
    EXPECT_EQ(alarm.step(1041, Liveness::silent, Process::running, 1000, INSTALLED), Alarm::none);
    // More than 30 s between two ticks moves the reference to the later tick. Counted from the
    // heartbeat at 1000, the alarm would be due at the 1061 tick; counted from 1041, it comes at
    // 1101.
    EXPECT_EQ(alarm.reference, 1041u);
    for (std::uint64_t now = 1051; now <= 1091; now += 10)
        EXPECT_EQ(alarm.step(now, Liveness::silent, Process::running, 1000, INSTALLED),
                  Alarm::none);
    EXPECT_EQ(alarm.step(1101, Liveness::silent, Process::running, 1000, INSTALLED),
              Alarm::silent);
    // A 30 s gap is no sleep.
    StallAlarm steady(1000);
    (void)steady.step(1010, Liveness::silent, Process::running, 1000, INSTALLED);
    (void)steady.step(1040, Liveness::silent, Process::running, 1000, INSTALLED);
    // From 1010 to 1040 is exactly 30 s, which still leaves the reference at its starting value.
    EXPECT_EQ(steady.reference, 1000u);
}

// With no heartbeat since the start at 1000, a separate alarm comes after 180 s instead of the
// silent one after 60 s. The 10 s steps keep the tick gap from moving the reference.
TEST(StallAlarmStep, NeverHeardOnlyWhenThePluginIsInstalled) {
    for (bool installed : {true, false}) {
        StallAlarm alarm(1000);
        Alarm at_170 = Alarm::none, at_180 = Alarm::none;
        for (std::uint64_t now = 1000; now <= 1180; now += 10) {
            Alarm a = alarm.step(now, Liveness::silent, Process::running, std::nullopt,
                                 installed ? INSTALLED : NOT_INSTALLED);
            if (now == 1170) at_170 = a;
            if (now == 1180) at_180 = a;
        }
        EXPECT_EQ(at_170, Alarm::none);
        EXPECT_EQ(at_180, installed ? Alarm::never : Alarm::none) << installed;
    }
}

TEST(Transition, WritesTheLinesOfEachChange) {
    using L = Liveness;
    using P = Process;
    // The arguments are the previous state and process, the new ones, then now, last heartbeat,
    // last poll and start of the silence. The length comes from the last one: 1095 - 1000 = 95,
    // not from the heartbeat a second ago.
    EXPECT_EQ(transition(L::silent, P::running, L::fresh, P::not_probed, 1095, 1094, std::nullopt,
                         1000),
              "Lightroom plugin: heartbeats back after 95s of silence");
    // The state stays silent here, but the process going from running to gone is a change worth a
    // line. The age is 1100 - 1000 = 100 s, and a missing poll is written as "never".
    EXPECT_EQ(transition(L::silent, P::running, L::silent, P::gone, 1100, 1000, std::nullopt,
                         1000),
              "Lightroom plugin silent: last heartbeat 100s ago, last ActionPoller poll never "
              "since Wrenlo started, Lightroom process gone — Lightroom has quit");
    // Both ages are taken from now: 1100 - 1060 = 40 s for the heartbeat and 1100 - 1095 = 5 s for
    // the poll.
    EXPECT_EQ(transition(L::fresh, P::not_probed, L::poller_only, P::unknown, 1100, 1060, 1095,
                         1060),
              "Lightroom plugin silent: last heartbeat 40s ago, last ActionPoller poll 5s ago, "
              "Lightroom process unknown — the plugin's HEARTBEAT TASK stopped while its "
              "ActionPoller still polls");
    // No line: first tick fresh, or first tick silent with Lightroom closed; nothing changed.
    EXPECT_FALSE(transition(L::none_yet, P::not_probed, L::fresh, P::not_probed, 10, 5,
                            std::nullopt, std::nullopt));
    EXPECT_FALSE(transition(L::none_yet, P::not_probed, L::silent, P::gone, 40, std::nullopt,
                            std::nullopt, 0));
    EXPECT_FALSE(transition(L::fresh, P::not_probed, L::fresh, P::not_probed, 40, 35,
                            std::nullopt, std::nullopt));
    EXPECT_FALSE(transition(L::silent, P::unknown, L::silent, P::unknown, 40, std::nullopt,
                            std::nullopt, 0));
    // Learning that the process runs, after it was unknown, is enough for a line even though the
    // silence itself goes on.
    EXPECT_TRUE(transition(L::silent, P::unknown, L::silent, P::running, 40, std::nullopt,
                           std::nullopt, 0));
}

// The run id guards against a late halt from an earlier run: 6 leaves run 7 running with an empty
// halted text, while 7 ends it as done and stores the reason.
TEST(HaltLrDispatch, AnOutdatedIdentityChangesNothing) {
    ingest_fixture::Store store;
    auto& app = store.app();
    {
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.status = server::BatchStatus::running;
        app.work.batch.kind = "lr";
        app.work.batch.run_id = 7;
    }
    server::halt_lr_dispatch(store.state(), 6, "source_not_found: A");
    {
        std::lock_guard lock(app.work.batch_mutex);
        EXPECT_EQ(app.work.batch.status, server::BatchStatus::running);
        EXPECT_EQ(app.work.batch.halted, "");
    }
    server::halt_lr_dispatch(store.state(), 7, "source_not_found: A");
    std::lock_guard lock(app.work.batch_mutex);
    EXPECT_EQ(app.work.batch.status, server::BatchStatus::done);
    EXPECT_EQ(app.work.batch.halted, "source_not_found: A");
}

TEST(LastPoll, NoneUntilStamped) {
    // Zero means that no poll was seen. The stamp belongs to no object and outlasts a test, so it
    // is cleared here and again at the end to keep later tests from seeing 1234.
    note_poll(0);
    EXPECT_FALSE(last_poll());
    note_poll(1234);
    EXPECT_EQ(last_poll(), 1234u);
    note_poll(0);
}

} // namespace lr_liveness_test

namespace lr_liveness_test {

// Drives classification, transition lines and alarm together through one watch. The ticks share
// its remembered state, so their order matters: fresh, silent, unchanged, fresh again.
TEST(SilenceWatchTick, LogsTheQuitAndTheReturnOfHeartbeats) {
    ingest_fixture::Store store;
    auto& app = store.app();
    const std::uint64_t start = 3'000'000'000;
    SilenceWatch watch(start);
    app.lr_last_seen.set(static_cast<std::int64_t>(start));
    const auto before = server_tests::log_text().size();
    // Returns everything logged since the mark, so the counts below add up over the ticks; a count
    // still at 1 after a later tick means that no second line was written.
    auto new_lines = [&] { return server_tests::log_text().substr(before); };

    watch.tick(store.state(), start + 10, std::chrono::steady_clock::now());
    EXPECT_EQ(watch.previous(), Liveness::fresh);
    EXPECT_EQ(new_lines().find("Lightroom plugin"), std::string::npos);

    // 40 s without a heartbeat; the Linux host runs no Lightroom.
    watch.tick(store.state(), start + 40, std::chrono::steady_clock::now());
    // The silence is dated from the last heartbeat, not from the tick at start + 40 that noticed
    // it. That is what makes the later line say 95 s rather than 55 s.
    EXPECT_EQ(watch.silence_start(), start);
    EXPECT_EQ(server_tests::count_of(new_lines(), "Lightroom process gone — Lightroom has quit"),
              1u);
    watch.tick(store.state(), start + 50, std::chrono::steady_clock::now());
    EXPECT_EQ(server_tests::count_of(new_lines(), "Lightroom plugin silent"), 1u)
        << "nothing changed: no second line";

    // The heartbeat is stamped before the tick, so its age is 0 and the watch turns fresh, writes
    // the return line and forgets the start of the silence.
    app.lr_last_seen.set(static_cast<std::int64_t>(start + 95));
    watch.tick(store.state(), start + 95, std::chrono::steady_clock::now());
    EXPECT_EQ(server_tests::count_of(new_lines(),
                                     "Lightroom plugin: heartbeats back after 95s of silence"),
              1u);
    EXPECT_FALSE(watch.silence_start());
    EXPECT_EQ(lr_stalled_alarm(), Alarm::none);
}

} // namespace lr_liveness_test
