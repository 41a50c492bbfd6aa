// The in-flight map of identify tasks and the stall watchdog that reads it.
#include "desktop/ingest/ingest_tracker.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/ingest/ingest_stall_watchdog.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace ingest_tracker_test {

using ingest_fixture::Store;
using server::IngestInflight;
using server::IngestTracker;

// Returns the map by value, so each call is a separate picture. A stage change made later shows up
// only after another call.
std::map<std::uint64_t, IngestInflight> entries(const Store& store) {
    return store.app().ingest_tracker.get();
}

TEST(IngestTracker, EntryFollowsStagesAndLeavesOnRelease) {
    Store store;
    {
        // Both handles carry the same lr_id, so the map has to be keyed by the task number. With
        // lr_id as the key, the second start would overwrite the first entry.
        IngestTracker first = IngestTracker::start(store.state(), "photo-1");
        IngestTracker second = IngestTracker::start(store.state(), "photo-1");
        auto map = entries(store);
        ASSERT_EQ(map.size(), 2u) << "one lr_id twice gives two entries";
        EXPECT_NE(first.task(), second.task());
        EXPECT_EQ(map.at(first.task()).stage, "spawned");
        EXPECT_EQ(map.at(first.task()).lr_id, "photo-1");
        EXPECT_EQ(map.at(first.task()).stage_since, map.at(first.task()).started);
        first.stage(server::stage_bioclip_wait);
        EXPECT_EQ(entries(store).at(first.task()).stage, "bioclip_wait");
        // A move that dropped the entry would leave 1 here, and one that registered again would
        // leave 3.
        IngestTracker moved = std::move(second);
        EXPECT_EQ(entries(store).size(), 2u) << "a moved handle keeps its entry";
    }
    EXPECT_TRUE(entries(store).empty());
}

/// A snapshot of `count` tasks in `stage`, whose stage began at `since`.
server::IngestSnapshot snapshot_of(std::size_t count, std::string_view stage, std::uint64_t since) {
    server::IngestSnapshot s;
    // The task starts 5 seconds before its stage, so the two ages differ in the message: at since
    // + 120 the stage age is 120s and the task age is 125s.
    for (std::size_t i = 0; i < count; ++i)
        s.entries.push_back(IngestInflight{"p" + std::to_string(i), stage, since, since - 5});
    // The three counts differ from each other, so a message that mixed them up would fail the text
    // checks.
    s.ingest_free = 13;
    s.species_free = 0;
    s.persist_free = 4;
    return s;
}

TEST(IngestStallWatch, AlertsOnceAtTwoMinutesThenClears) {
    const std::uint64_t t0 = 1'700'000'000;
    server::IngestStallWatch watch(16);
    auto stuck = snapshot_of(3, "bioclip_wait", t0);
    // The threshold includes its own second: an age of 119 is silent and 120 raises the alert.
    EXPECT_EQ(watch.check(stuck, t0 + 119), std::nullopt);
    auto line = watch.check(stuck, t0 + 120);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->starts_with(
        "INGEST STALL — /identify is wedged: 13/16 ingest permits free, 3 task(s) in flight, "
        "oldest stage age 120s (threshold 120s). While this lasts Lightroom gets no response on "
        "/identify (it reports POST failures) even though every other endpoint still answers. "
        "Stuck tasks, newest stage first:\n    lr_id=p0 stage=bioclip_wait stage_age=120s "
        "task_age=125s"))
        << *line;
    EXPECT_TRUE(line->ends_with(
        "\n    stages: {\"bioclip_wait\": 3}  bioclip_sem_free=0 persist_sem_free=4"))
        << *line;
    // The watch remembers that it has alerted. The age is now 500 seconds, far over the threshold,
    // yet nothing new is returned.
    EXPECT_EQ(watch.check(stuck, t0 + 500), std::nullopt) << "no second line while stuck";
    // This stage is only 10 seconds old at the next check. The stall therefore clears although a
    // task is still in flight; an empty map is not required.
    auto young = snapshot_of(1, "persist", t0 + 490);
    EXPECT_EQ(watch.check(young, t0 + 500),
              "INGEST STALL CLEARED — 13/16 ingest permits free, 1 task(s) in flight");
    // The clear line is also given once: with no stall open, an empty snapshot returns nothing.
    EXPECT_EQ(watch.check(server::IngestSnapshot{}, t0 + 600), std::nullopt);
}

TEST(IngestStallWatch, ListsAtMost24AndCountsAll) {
    const std::uint64_t t0 = 1'700'000'000;
    auto s = snapshot_of(28, "bioclip_wait", t0);
    // At t0 + 200 this stage still lies 800 seconds ahead. The times are unsigned, so a plain
    // subtraction would wrap to a huge age and move this task to the top.
    s.entries.push_back(IngestInflight{"late", "persist", t0 + 1000, t0});   // future: age 0
    s.entries.push_back(IngestInflight{"oldest", "persist", t0 - 60, t0 - 60});
    const std::string line = server::ingest_stall_message(s, t0 + 200, 16);
    std::size_t listed = 0;
    for (std::size_t at = line.find("\n    lr_id="); at != std::string::npos;
         at = line.find("\n    lr_id=", at + 1))
        ++listed;
    // The 24 lines are "oldest" at 260s and 23 of the 28 tasks at 200s. The totals and the stage
    // counts below still cover all 30.
    EXPECT_EQ(listed, 24u);
    EXPECT_NE(line.find("30 task(s) in flight, oldest stage age 260s"), std::string::npos);
    EXPECT_NE(line.find("\n    lr_id=oldest stage=persist stage_age=260s task_age=260s\n"),
              std::string::npos)
        << "the longest-stuck task comes first";
    EXPECT_NE(line.find("stages: {\"bioclip_wait\": 28, \"persist\": 2}"), std::string::npos);
    EXPECT_EQ(line.find("lr_id=late"), std::string::npos) << "age 0 sorts last, past the 24";
}

TEST(IngestStallWatchdog, InjectedClockDrivesTheLoggedLines) {
    bioclip_fixtures::LogCapture log;
    Store store;
    // The optional lets the test release the entry at a chosen moment with reset() instead of at
    // the end of the scope.
    auto tracker = std::make_optional(IngestTracker::start(store.state(), "stuck-photo"));
    tracker->stage(server::stage_bioclip_wait);
    // The tracker stamps its own stage time, so the scripted readings are offsets from that stamp
    // and the ages come out exact.
    const std::uint64_t since = entries(store).begin()->second.stage_since;

    // Each pause hands the next clock reading to the watchdog; the last reading waits until the
    // test has released the stuck task, so the last check sees an empty map.
    std::mutex mutex;
    std::condition_variable cv;
    // The ages give, in order: 119 nothing, 120 the stall line, 130 nothing because the stall is
    // already reported, 140 the clear line once the task is gone.
    const std::vector<std::uint64_t> script = {since + 119, since + 120, since + 130, since + 140};
    std::size_t next = 0;
    bool released = false;
    std::uint64_t now = 0;
    server::StallWatchdogTiming timing;
    // Both callbacks refer to locals of this test, which must outlive the last call the watchdog
    // makes.
    timing.now = [&] {
        std::lock_guard lock(mutex);
        return now;
    };
    timing.sleep = [&](std::chrono::seconds pause) {
        EXPECT_EQ(pause, std::chrono::seconds(15));
        std::unique_lock lock(mutex);
        if (next == script.size() - 1) cv.wait(lock, [&] { return released; });
        // The fifth pause finds no reading left. Raising next to 5 tells the test that the last
        // check is over, and false asks the loop to end; another pause would index past the
        // script.
        if (next == script.size()) {
            ++next;
            return false;
        }
        now = script[next++];
        return true;
    };
    server::spawn_ingest_stall_watchdog(store.state(), timing);
    auto reached = [&](std::size_t n) {
        return testing_support::wait_until([&] {
            std::lock_guard lock(mutex);
            return next >= n;
        });
    };
    // Three readings handed out and checked once the fourth pause begins.
    ASSERT_TRUE(reached(3));
    // The third pause follows the check at 120 seconds, so the stall line is already logged. A
    // release before that check could empty the map with no stall seen.
    tracker.reset();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(reached(script.size() + 1));
    const std::string text = log.text();
    std::size_t stalls = 0;
    // The dash belongs to the search text, so the "INGEST STALL CLEARED" line is not counted as a
    // stall.
    for (std::size_t at = text.find("INGEST STALL —"); at != std::string::npos;
         at = text.find("INGEST STALL —", at + 1))
        ++stalls;
    EXPECT_EQ(stalls, 1u) << text;
    EXPECT_NE(text.find("lr_id=stuck-photo stage=bioclip_wait stage_age=120s"), std::string::npos);
    EXPECT_NE(text.find("INGEST STALL CLEARED — 16/16 ingest permits free, 0 task(s) in flight"),
              std::string::npos)
        << text;
}

} // namespace ingest_tracker_test
