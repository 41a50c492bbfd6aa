// The reachability cache with a test clock and a probe the test holds until it releases it,
// the source probe, and the ingest breaker's streaks.
#include "core/ingest_breaker/ingest_breaker.hpp"
#include "core/source_health/io_class.hpp"
#include "core/source_health/reachability.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/unprivileged.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace reachability_test {

using namespace std::chrono_literals;
using source_health::Reachability;

/// A clock the test moves by hand.
struct ReachClock {
    // Atomic because a probe thread may read the clock while the test moves it.
    std::atomic<std::int64_t> offset_ns{0};
    // Taken once, so real time passing during a test does not count; only `advance` moves the
    // clock.
    Reachability::Clock::time_point base = Reachability::Clock::now();
    Reachability::Clock::time_point now() const {
        return base + std::chrono::nanoseconds(offset_ns.load());
    }
    void advance(std::chrono::nanoseconds d) { offset_ns += d.count(); }
};

/// A probe that blocks until released (or answers at once when not held), counting its calls.
struct ReachHeldProbe {
    // Guards `held` and `answer`; the two counters are atomic so that tests can read them without
    // the lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool held = true;
    bool answer = true;
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};

    // Counts the call before waiting and the finish after it, so one call with none finished means
    // a probe that hangs. The finish is counted before the answer is returned, so it does not show
    // that the cache has the verdict already.
    bool run() {
        ++calls;
        std::unique_lock lock(mutex);
        // The condition is checked before waiting too, so a probe released beforehand answers at
        // once.
        cv.wait(lock, [&] { return !held; });
        ++finished;
        return answer;
    }
    // Sets the answer together with the release, under one lock, so no probe wakes to an old
    // answer. The probe stays released: later calls return this answer without waiting.
    void release(bool verdict) {
        {
            std::lock_guard lock(mutex);
            held = false;
            answer = verdict;
        }
        // Called after the lock is given up, so the woken threads can take it at once.
        cv.notify_all();
    }
};

/// Probe threads may outlive a test body, so they share the clock and probe they use.
struct ReachFixture {
    // Members are set up in the order they are declared: the clock and the probe must stand before
    // the cache, whose functions copy their pointers.
    std::shared_ptr<ReachClock> clock_ptr = std::make_shared<ReachClock>();
    ReachClock& clock = *clock_ptr;
    std::shared_ptr<ReachHeldProbe> probe = std::make_shared<ReachHeldProbe>();
    // A verdict is fresh for 10 s, and a probe counts as slow after 1 s. The functions hold the
    // shared pointers themselves, not the fixture, so a late probe still finds both alive.
    std::shared_ptr<Reachability> cache = Reachability::with_probe(
        [p = probe](const std::filesystem::path&) { return p->run(); }, 10s, 1s,
        [c = clock_ptr] { return c->now(); });
    ~ReachFixture() { probe->release(true); } // never leave a probe thread blocked
};

} // namespace reachability_test

using namespace reachability_test;

TEST(Reachability, HangingProbeTurnsUnreachableAfterSlowAfter) {
    ReachFixture f;
    const std::filesystem::path p = "/media/card";
    EXPECT_TRUE(f.cache->reachable(p)); // never probed

    // The 150 ms are real time, unlike the test clock, which stands still meanwhile.
    Reachability::refresh(f.cache, {p}, 150ms);
    EXPECT_EQ(f.probe->calls.load(), 1);
    EXPECT_EQ(f.probe->finished.load(), 0); // returned at its deadline, probe still held

    EXPECT_TRUE(f.cache->reachable(p));
    // The limit is reached at exactly 1 s: at 999 ms the hanging probe is still given the benefit
    // of the doubt, one millisecond later it is not.
    f.clock.advance(999ms);
    EXPECT_TRUE(f.cache->reachable(p));
    f.clock.advance(1ms);
    EXPECT_FALSE(f.cache->reachable(p));

    // Concurrent refreshes while the probe runs start nothing new.
    std::thread a([&] { Reachability::refresh(f.cache, {p}, 0ms); });
    std::thread b([&] { Reachability::refresh(f.cache, {p}, 0ms); });
    a.join();
    b.join();
    EXPECT_EQ(f.probe->calls.load(), 1);

    f.probe->release(true);
    // The verdict reaches the cache from the probe's own thread, some time after the release, so
    // it has to be waited for.
    EXPECT_TRUE(testing_support::wait_until([&] { return f.cache->reachable(p); }));
}

TEST(Reachability, TwoRefreshesAtOnceStartOneProbe) {
    ReachFixture f;
    const std::filesystem::path p = "/net/share";
    std::thread a([&] { Reachability::refresh(f.cache, {p}, 0ms); });
    std::thread b([&] { Reachability::refresh(f.cache, {p}, 0ms); });
    a.join();
    b.join();
    // With a deadline of 0 both refreshes may return before the probe has begun to run. The probe
    // stays held, so the second refresh meets one still under way.
    EXPECT_TRUE(testing_support::wait_until([&] { return f.probe->calls.load() >= 1; }));
    EXPECT_EQ(f.probe->calls.load(), 1);
}

TEST(Reachability, QuickFalseIsFreshForTenSeconds) {
    ReachFixture f;
    f.probe->release(false);
    const std::filesystem::path p = "/media/gone";
    Reachability::refresh(f.cache, {p}, 30s); // returns when the probe is done
    EXPECT_EQ(f.probe->finished.load(), 1);
    EXPECT_FALSE(f.cache->reachable(p));

    // 9 s is within the 10 s, so the refresh finds a fresh verdict and does not probe. The second
    // step makes it exactly 10 s, and from there on the verdict is stale.
    f.clock.advance(9s);
    Reachability::refresh(f.cache, {p}, 30s);
    EXPECT_EQ(f.probe->calls.load(), 1);

    f.clock.advance(1s);
    Reachability::refresh(f.cache, {p}, 30s);
    EXPECT_EQ(f.probe->calls.load(), 2);
}

TEST(Reachability, SlowTrueIsProbedAgainAndRecordIsFresh) {
    ReachClock clock;
    std::atomic<int> calls{0};
    auto cache = Reachability::with_probe(
        [&](const std::filesystem::path&) {
            ++calls;
            // The cache times the probe by this clock, so moving it here makes the probe look
            // slower than the 1 s limit without any real wait.
            clock.advance(1500ms); // the probe took 1.5 s
            return true;
        },
        10s, 1s, [&] { return clock.now(); });
    const std::filesystem::path p = "/slow";
    Reachability::refresh(cache, {p}, 30s);
    EXPECT_TRUE(cache->reachable(p));
    // The clock has not moved since the first refresh, so age is not the reason for the second
    // probe: a slow answer is believed but not kept as fresh.
    Reachability::refresh(cache, {p}, 30s);
    EXPECT_EQ(calls.load(), 2);

    const std::filesystem::path q = "/relinked";
    // Stores a verdict without a probe, replacing the default of reachable.
    cache->record(q, false);
    EXPECT_FALSE(cache->reachable(q));
    Reachability::refresh(cache, {q}, 30s);
    EXPECT_EQ(calls.load(), 2); // a recorded verdict is fresh
}

TEST(SourceProbe, ClassifiesFailures) {
    testing_support::TempDir dir;
    // A file missing from a folder that can be read is the file's trouble, not the source's, so no
    // failure is reported.
    EXPECT_FALSE(source_health::probe_source(dir.path(), dir / "deleted.jpg"));
    testing_support::write_file(dir / "a.jpg", "x");
    EXPECT_FALSE(source_health::probe_source(dir.path(), dir / "a.jpg"));

    const auto missing = source_health::probe_source(dir / "nope", std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->io_class, source_health::IoClass::not_found);

    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    // Permission bits do not hold back root, so the probe has to run without privileges for the
    // folder to be refused. The outcome comes back as text.
    const std::string denied = testing_support::run_unprivileged(std::function<std::string()>([&] {
        const auto failure = source_health::probe_source(dir / "locked", std::nullopt);
        return failure ? std::string(source_health::io_class_text(failure->io_class)) : "healthy";
    }));
    // Given back only after the probe, so that the folder can be opened and cleared away again.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(denied, "source_permission_denied");
}

TEST(IngestBreaker, TripsOnTheTwentiethFailureOfOneClass) {
    using source_health::IoClass;
    ingest_breaker::IngestBreaker breaker;
    for (int i = 0; i < 19; ++i) EXPECT_FALSE(breaker.record_failure(IoClass::not_found, "gone"));
    // One failure short of the limit, the success ends the streak. Without that, the next failure
    // would be the twentieth.
    breaker.record_success();
    for (int i = 0; i < 19; ++i) EXPECT_FALSE(breaker.record_failure(IoClass::not_found, "gone"));
    // Another class starts a streak of its own and breaks the first, so the 19 failures that
    // follow do not add to the 19 before.
    EXPECT_FALSE(breaker.record_failure(IoClass::permission_denied, "denied"));
    for (int i = 0; i < 19; ++i) EXPECT_FALSE(breaker.record_failure(IoClass::not_found, "gone"));
    EXPECT_FALSE(breaker.has_tripped());

    ingest_breaker::IngestBreaker run;
    std::optional<ingest_breaker::Trip> trip;
    for (int i = 1; i <= 20; ++i) {
        auto t = run.record_failure(IoClass::not_found, "No such file or directory " + std::to_string(i));
        EXPECT_EQ(t.has_value(), i == 20);
        if (t) trip = t;
    }
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->count, 20u);
    // The message is that of the first failure in the streak, not of the twentieth, which trips
    // it.
    EXPECT_EQ(trip->message, "No such file or directory 1");
    EXPECT_EQ(trip->halted_value(), "source_not_found: No such file or directory 1");
    EXPECT_TRUE(run.has_tripped());
    run.record_success();
    EXPECT_FALSE(run.record_failure(IoClass::not_found, "again"));
    // A success clears the streak but not the trip: once tripped, a breaker stays so.
    EXPECT_TRUE(run.has_tripped());

    // With a threshold of 0 the first failure already trips.
    auto at_once = ingest_breaker::IngestBreaker::with_threshold(0);
    const auto first = at_once.record_failure(IoClass::other, "EIO");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->halted_value(), "source_io_error: EIO");
}

TEST(IngestBreaker, CountsExactlyAcrossThreads) {
    // Four threads with 100 failures each make exactly 400. One lost count and there would be no
    // trip; a trip reported to two threads would count twice.
    ingest_breaker::IngestBreaker breaker = ingest_breaker::IngestBreaker::with_threshold(400);
    std::atomic<int> trips{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (breaker.record_failure(source_health::IoClass::not_found, "x")) ++trips;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(trips.load(), 1);
}

TEST(IoClass, OfErrnoValues) {
    using source_health::IoClass;
    struct Case {
        int err;
        IoClass cls;
    };
    // ENOTDIR means that a part of the path is not a folder, so the file cannot be there and it
    // counts as not found. EIO fits neither of the named classes.
    static const Case cases[] = {{ENOENT, IoClass::not_found}, {ENOTDIR, IoClass::not_found},
                                 {EACCES, IoClass::permission_denied},
                                 {EPERM, IoClass::permission_denied}, {EIO, IoClass::other}};
    for (const auto& c : cases)
        EXPECT_EQ(source_health::io_class_of(std::error_code(c.err, std::system_category())), c.cls)
            << c.err;
}
