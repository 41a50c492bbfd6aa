// The classifier backlog watchdog: when it restarts the re-classification and when it waits.
#include "desktop/models/bioclip_watchdog.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/tests/models/backlog/backlog_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace bioclip_watchdog_test {

// Without a line break, as after_count() returns it; tests that read the log add the "\n"
// themselves.
std::string retry_line(int count, int k) {
    return "[wrenlo] bioclip watchdog: " + std::to_string(count) +
           " unclassified image(s) — resuming (retry " + std::to_string(k) + "/3)";
}

TEST(BioclipWatch, SameCountRestartsThreeTimesThenWaitsForAChange) {
    server::BioclipWatch watch;
    // Naming only engine_ready leaves the other inputs at their defaults, which is the idle state
    // in which proceed() agrees.
    const server::BioclipWatchInputs idle{.engine_ready = true};
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(watch.proceed(idle));
        EXPECT_EQ(watch.after_count(4), retry_line(4, k));
    }
    ASSERT_TRUE(watch.proceed(idle));
    EXPECT_EQ(watch.after_count(4), std::nullopt) << "fourth sight of the same count";
    EXPECT_EQ(watch.after_count(5), retry_line(5, 1)) << "a new count starts again";
    // A count of 0 forgets the history. Without that, the next 5 would be retry 2, since 5 was
    // also the last count seen.
    EXPECT_EQ(watch.after_count(0), std::nullopt);
    EXPECT_EQ(watch.after_count(5), retry_line(5, 1)) << "nothing pending resets the counters";
}

TEST(BioclipWatch, BusyPeriodsResetTheCountersOthersKeepThem) {
    struct Case {
        const char* name;
        server::BioclipWatchInputs inputs;
        bool resets;
    };
    // The "no engine" case also has a batch running and yet keeps the counters, so the missing
    // engine is decided before the batch is looked at.
    const Case cases[] = {
        {"re-run busy", {.engine_ready = true, .rerun_busy = true}, true},
        {"batch running", {.engine_ready = true, .batch_running = true}, true},
        {"no engine", {.engine_ready = false, .batch_running = true}, false},
        {"re-classification running", {.engine_ready = true, .backlog_running = true}, false},
    };
    for (const auto& c : cases) {
        server::BioclipWatch watch;
        // Uses up all three retries for count 7. The next 7 then stays silent, unless proceed()
        // reset the counters in between, in which case it reads as retry 1.
        for (int k = 1; k <= 3; ++k)
            (void)watch.after_count(7);
        EXPECT_FALSE(watch.proceed(c.inputs)) << c.name;
        EXPECT_EQ(watch.after_count(7), c.resets ? std::optional(retry_line(7, 1)) : std::nullopt)
            << c.name;
    }
}

TEST(BioclipWatch, RerunBusyWithinThirtySeconds) {
    ingest_fixture::Store store;
    auto busy = [&](std::uint64_t total, std::uint64_t updated_at, std::uint64_t now) {
        store.app().rerun_progress.with([&](server::RerunProgress& p) {
            p.total = total;
            p.updated_at = updated_at;
        });
        return server::rerun_recently_busy(store.state(), now);
    };
    // 29 seconds after the last report is still busy; at exactly 30 it is over.
    EXPECT_TRUE(busy(5, 1000, 1029));
    EXPECT_FALSE(busy(5, 1000, 1030));
    EXPECT_FALSE(busy(0, 1000, 1001)) << "no total";
    // The gap is only 10 seconds, so it is the zero time stamp, and not the age, that makes this
    // not busy.
    EXPECT_FALSE(busy(5, 0, 10)) << "never updated";
    // Here the time now lies before the update. A plain unsigned subtraction would wrap to a huge
    // age and answer "not busy".
    EXPECT_TRUE(busy(5, 1000, 0)) << "a clock before 1970 counts as busy";
}

struct Watched {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    // Atomic because the spawned watchdog raises it from another thread.
    std::atomic<int> resumed{0};
    server::BioclipWatchdogTiming timing;
    server::BioclipWatch watch;

    explicit Watched(bool insects) {
        backlog_fixture::install_engine(store, dir.path(), insects);
        timing.now = [] { return std::uint64_t{1'000'000}; };
        // Captures this object's address, so it must stay in place for as long as the timing, or a
        // copy of it, is in use.
        timing.resume = [this](const server::ServerState&) { ++resumed; };
    }
    // Runs one check in the caller's thread and returns what it logged; an empty text means that
    // it stayed quiet.
    std::string check() {
        testing::internal::CaptureStderr();
        server::bioclip_watchdog_check(store.state(), watch, timing);
        return testing::internal::GetCapturedStderr();
    }
};

TEST(BioclipWatchdog, RestartsTheJobForAnUnchangedCountThreeTimes) {
    Watched w(false);
    backlog_fixture::box(w.store, backlog_fixture::photo(w.store, "a"), {{"candidates", "[]"}});
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(w.check(), retry_line(1, k) + "\n");
    EXPECT_EQ(w.check(), "");
    EXPECT_EQ(w.resumed.load(), 3);

    // A batch resets the counters: the same count is retried again afterwards.
    w.store.app().work.batch_mutex.lock();
    w.store.app().work.batch.status = server::BatchStatus::running;
    w.store.app().work.batch_mutex.unlock();
    // The counters are reset by a check that sees the batch running, so this one has to come
    // before the status changes to done.
    EXPECT_EQ(w.check(), "");
    w.store.app().work.batch_mutex.lock();
    w.store.app().work.batch.status = server::BatchStatus::done;
    w.store.app().work.batch_mutex.unlock();
    EXPECT_EQ(w.check(), retry_line(1, 1) + "\n");

    // A re-run that reported progress 10 s ago does the same.
    w.store.app().rerun_progress.with([](server::RerunProgress& p) {
        p.total = 3;
        p.updated_at = 1'000'000 - 10;
    });
    // Quiet because of the re-run, so the restart total stays at 4: three from the loop and one
    // after the batch.
    EXPECT_EQ(w.check(), "");
    EXPECT_EQ(w.resumed.load(), 4);
}

TEST(BioclipWatchdog, WaitsWhileTheJobRunsOrIdentificationIsOff) {
    Watched w(false);
    backlog_fixture::box(w.store, backlog_fixture::photo(w.store, "a"), {{"candidates", "[]"}});
    w.store.app().encoder_backlog_running.store(true);
    EXPECT_EQ(w.check(), "");
    w.store.app().encoder_backlog_running.store(false);
    // An engine is still loaded at this point; the setting alone must hold the watchdog back.
    w.store.app().settings.with([](server::ServerSettings& s) { s.bioclip_enabled = false; });
    EXPECT_EQ(w.check(), "");
    EXPECT_EQ(w.resumed.load(), 0);
}

TEST(BioclipWatchdog, ReleasesInsectGatedBoxesOnceTheInsectIndexIsThere) {
    Watched w(true);
    const auto image = backlog_fixture::photo(w.store, "bug");
    const auto held = backlog_fixture::box(
        w.store, image, {{"candidates", "[]"}, {"insect_gated", true}, {"animal_class", "insect"}});
    // One check does both steps in order: it releases the held box and then counts, which is why
    // both lines appear in the same output.
    const std::string out = w.check();
    EXPECT_NE(out.find("[wrenlo] portillon desarme: 1 zone(s) liberee(s) rattrapee(s)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(retry_line(1, 1)), std::string::npos) << "the released box is pending";
    EXPECT_EQ(w.store.count("SELECT COUNT(*) FROM detections WHERE id = ? AND insect_gated", {held}),
              0);
    // Only the release line must be absent; the box is still waiting, so a retry line may well be
    // there.
    EXPECT_EQ(w.check().find("portillon"), std::string::npos) << "nothing left to release";
}

TEST(BioclipWatchdog, WithoutTheInsectIndexHeldBackBoxesStay) {
    Watched w(false);
    backlog_fixture::box(w.store, backlog_fixture::photo(w.store, "bug"),
                         {{"candidates", "[]"}, {"insect_gated", true}});
    EXPECT_EQ(w.check(), "") << "a held-back box is not pending";
    EXPECT_EQ(w.store.count("SELECT COUNT(*) FROM detections WHERE insect_gated"), 1);
}

TEST(BioclipWatchdog, FirstCheckComesOnePeriodAfterTheStart) {
    Watched w(false);
    backlog_fixture::box(w.store, backlog_fixture::photo(w.store, "a"), {{"candidates", "[]"}});
    // Shared pointers, because the sleep function below is copied into the watchdog and used from
    // its thread as well as this one.
    auto pauses = std::make_shared<std::vector<std::chrono::seconds>>();
    auto mutex = std::make_shared<std::mutex>();
    // Starts at -1, so the 0 expected at the end proves that the first pause was reached.
    auto checks_before_first_pause = std::make_shared<int>(-1);
    server::BioclipWatchdogTiming timing = w.timing;
    std::atomic<int>* resumed = &w.resumed;
    // Replaces the real wait, so no time passes. It returns false on the third call, which ends
    // the loop: pause, check, pause, check, pause. That gives two restarts.
    timing.sleep = [=](std::chrono::seconds s) {
        std::lock_guard lock(*mutex);
        // Notes the restarts made before the first pause; 0 shows that the watchdog waits before
        // it checks.
        if (pauses->empty()) *checks_before_first_pause = resumed->load();
        pauses->push_back(s);
        return pauses->size() < 3;
    };
    testing::internal::CaptureStderr();
    server::spawn_bioclip_watchdog(w.store.state(), timing);
    const bool ended = testing_support::wait_until([&] {
        std::lock_guard lock(*mutex);
        return pauses->size() == 3;
    });
    // The last check may still be finishing its count; wait for its restart.
    const bool restarted = testing_support::wait_until([&] { return w.resumed.load() == 2; });
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(restarted);
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*checks_before_first_pause, 0);
    EXPECT_EQ((*pauses)[0], std::chrono::seconds(60));
}

} // namespace bioclip_watchdog_test
