// The dashboard frame with a test clock and fake view computations: keys, freshness and stale
// windows, single flight, failures, the size limit and the removal gate.
#include "desktop/home/home_cache/cached_read_json.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

using server::home_cache::cached_read_json;
using server::home_cache::KeyParams;
using server::home_cache::ResponseCache;

/// A full state over an empty store whose response cache runs on a test clock.
struct Frame {
    detections_tests::Store store{[](db::Connection&) {}};
    // Shared because members are destroyed in reverse order: this pointer goes before the store,
    // whose cache may still hold the callback that reads the clock. Atomic because views advance
    // it on request threads.
    std::shared_ptr<std::atomic<std::uint64_t>> clock =
        std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
    // Atomic since views run on whichever thread makes the request; the tests read it to tell a
    // cached answer from a computed one.
    std::atomic<int> computations{0};

    // Swaps the cache before any request is made. The callback copies the shared pointer, so it
    // doesn't depend on the Frame's own member staying alive.
    Frame() {
        store.app().response_cache =
            std::make_shared<ResponseCache>([c = clock] { return c->load(); });
    }

    ResponseCache& cache() { return *store.app().response_cache; }

    /// A view that counts itself, takes `compute_ms` of the test clock and answers {"n": count}.
    server::home_cache::View counting(std::uint64_t compute_ms = 10) {
        // The view captures the Frame by pointer and must not outlive it. Time moves only while a
        // view computes or when a test advances the clock, so the measured compute time is exactly
        // compute_ms.
        return [this, compute_ms](db::Connection&) -> Result<nlohmann::json> {
            // The number in the body says which computation produced it: a repeated number means
            // the answer came from the cache.
            const int n = ++computations;
            *clock += compute_ms;
            return nlohmann::json{{"n", n}};
        };
    }

    server::Response request(const server::home_cache::View& view, KeyParams params = {},
                             std::string extra = "0.5") {
        auto answer = cached_read_json(store.state(), "/view", std::move(params), extra, view);
        EXPECT_TRUE(answer);
        // EXPECT_TRUE doesn't stop the function, so a failed result is replaced by a default
        // response instead of being dereferenced.
        return answer ? *answer : server::Response{};
    }

    void set_batch(server::BatchStatus status) {
        // The status is shared with request threads and is written only under the batch mutex.
        std::lock_guard lock(store.app().work.batch_mutex);
        store.app().work.batch.status = status;
    }
};

TEST(CachedReadJson, KeyIgnoresParameterOrderButNotTheExtraText) {
    Frame f;
    // The same two parameters are sent in opposite orders. The second answer still says n = 1, so
    // it was found under the first request's key; only the changed extra text leads to n = 2 and a
    // second entry.
    EXPECT_EQ(f.request(f.counting(), {{"b", "2"}, {"a", "1"}}).body, R"({"n":1})");
    const auto again = f.request(f.counting(), {{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, R"({"n":1})");
    EXPECT_EQ(again.header("content-type"), "application/json");
    EXPECT_FALSE(again.header("x-wrenlo-stale"));
    EXPECT_EQ(f.request(f.counting(), {{"a", "1"}, {"b", "2"}}, "0.6").body, R"({"n":2})");
    EXPECT_EQ(f.cache().entry_count(), 2u);
}

TEST(CachedReadJson, AfterAWriteStaleEntriesServeOnlyWithinTheirWindowWhileAnalysesRun) {
    // One row describes a computation, a write, a wait and a second request; served says whether
    // that second request gets the old entry.
    struct Case {
        const char* name;
        server::BatchStatus batch;
        std::uint64_t compute_ms;
        std::uint64_t age_ms;
        bool served;
    };
    // At 25 s the entry is refused after a 0.5 s computation but served after a 1 s one, so the
    // window grows with the compute time. The last row shows that this growth is bounded: 10 s of
    // computing doesn't buy 181 s.
    static const Case cases[] = {
        {"no batch, no background write", server::BatchStatus::idle, 1000, 1, false},
        {"paused, 0.5 s compute, 25 s old", server::BatchStatus::paused, 500, 25'000, false},
        {"paused, 1 s compute, 25 s old", server::BatchStatus::paused, 1000, 25'000, true},
        {"running, 0.3 s compute, 15 s old", server::BatchStatus::running, 300, 15'000, true},
        {"running, 10 s compute, 181 s old", server::BatchStatus::running, 10'000, 181'000, false},
    };
    Frame f; // one state; each case has its own key
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The batch status left by the previous case is cleared, so the first request of every
        // case starts from the same idle state.
        f.set_batch(server::BatchStatus::idle);
        const int before = f.computations;
        f.request(f.counting(c.compute_ms), {{"case", c.name}});
        // The write comes after the first answer is stored, which leaves that entry one generation
        // behind. Only then is the case's batch status set and the clock moved.
        f.store.app().db.data_gen->bump();
        f.set_batch(c.batch);
        *f.clock += c.age_ms;
        f.request(f.counting(c.compute_ms), {{"case", c.name}});
        // A served entry means just the first request computed, a difference of 1; a refused one
        // means both did, a difference of 2.
        EXPECT_EQ(f.computations - before, c.served ? 1 : 2);
    }
}

TEST(CachedReadJson, AStaleEntryKeepsTheMarkItWasStoredWith) {
    Frame f;
    // Must be built from the same route, parameters and extra text as request() uses by default,
    // or the entry planted below would not be found.
    const std::string key = server::home_cache::cache_key("/view", {}, "0.5");
    const std::uint64_t gen = f.store.app().db.data_gen->current();
    // Planted as if a one-second computation had produced it, the compute time with which the
    // table above still serves an entry at 25 s. The final argument is the mark that has to
    // survive.
    f.cache().put_marked(key, gen, std::make_shared<const std::string>(R"({"old":true})"),
                         std::chrono::seconds(1), true);
    // The entry is still at the current generation here, so the header can only come from the
    // stored mark, not from the entry's age.
    EXPECT_EQ(f.request(f.counting()).header("x-wrenlo-stale"), "1");
    f.store.app().db.data_gen->bump();
    f.set_batch(server::BatchStatus::paused);
    *f.clock += 25'000;
    const auto served = f.request(f.counting());
    EXPECT_EQ(served.body, R"({"old":true})");
    EXPECT_EQ(served.header("x-wrenlo-stale"), "1");
    // Zero computations show that both answers came from the planted entry, the fresh one as well
    // as the stale one.
    EXPECT_EQ(f.computations, 0);
}

TEST(CachedReadJson, ABodyFromAnOlderIndexBuildIsMarkedAndStampedWithThatBuild) {
    Frame f;
    server::home_index::HomeIndexSlot::Options options;
    options.clock = [c = f.clock] { return c->load(); };
    // The fake build reads nothing from the store and only stamps empty facts with the generation
    // it was asked for, which makes the build used visible in the body.
    options.build_facts = [](db::Connection&, std::uint64_t gen) {
        return Result<server::home_index::StatsFacts>(server::home_index::StatsFacts::empty(gen));
    };
    server::home_index::HomeIndexSlot slot(options);
    slot.set_analyzing(true); // a build behind the generation is served while analyses run
    const db::DataGen& datagen = *f.store.app().db.data_gen;
    auto from_index = [&](db::Connection& conn) -> Result<nlohmann::json> {
        ++f.computations;
        return nlohmann::json{{"gen", slot.stats(conn, datagen)->gen}};
    };
    // Remembered before the write below, so the later body can be compared with the generation the
    // slot really built at.
    const std::uint64_t built = datagen.current();
    const auto fresh = f.request(from_index, {{"v", "1"}});
    EXPECT_FALSE(fresh.header("x-wrenlo-stale"));
    f.store.app().db.data_gen->bump();
    // A new parameter value gives a new key, so this request has to compute. The slot still hands
    // out its earlier build, and the body therefore names the old generation.
    const auto behind = f.request(from_index, {{"v", "2"}});
    EXPECT_EQ(behind.body, nlohmann::json({{"gen", built}}).dump());
    EXPECT_EQ(behind.header("x-wrenlo-stale"), "1");
    // Stored under the build's generation: without stale allowance the next request recomputes.
    f.request(from_index, {{"v", "2"}});
    // The batch was never set running, so the entry stored under the old generation can't be
    // reused: one computation for the first key and two for the second make 3.
    EXPECT_EQ(f.computations, 3);
}

TEST(CachedReadJson, IdenticalConcurrentRequestsShareOneComputation) {
    Frame f;
    // The first latch reports that the leader is inside the view, so its flight is registered
    // before the follower starts. The second keeps it there until the follower has joined.
    std::latch entered(1);
    std::latch release(1);
    auto slow = [&](db::Connection&) -> Result<nlohmann::json> {
        ++f.computations;
        entered.count_down();
        release.wait();
        return nlohmann::json{{"shared", true}};
    };
    server::Response first;
    server::Response second;
    std::thread leader([&] { first = f.request(slow); });
    entered.wait();
    std::thread follower([&] { second = f.request(slow); });
    // The follower holds the flight's channel once it waits on it.
    const std::string key = server::home_cache::cache_key("/view", {}, "0.5");
    // Without this wait the leader could finish first, and the follower would simply find the
    // stored entry, which would prove nothing about sharing. The channel returned here is itself
    // one of the four holders counted.
    ASSERT_TRUE(testing_support::wait_until([&] {
        auto channel = f.cache().join_flight(key);
        return channel && channel.use_count() >= 4; // table, leader's slot, follower, here
    }));
    release.count_down();
    leader.join();
    follower.join();
    // The responses are written by the two threads, so they are read only after both joins.
    EXPECT_EQ(f.computations, 1);
    EXPECT_EQ(first.body, R"({"shared":true})");
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(second.header("x-wrenlo-stale"), first.header("x-wrenlo-stale"));
}

TEST(CachedReadJson, AnErrorTextIsA500ForLeaderAndWaitersAndIsNotStored) {
    Frame f;
    std::latch entered(1);
    std::latch release(1);
    auto failing = [&](db::Connection&) -> Result<nlohmann::json> {
        ++f.computations;
        entered.count_down();
        release.wait();
        return std::unexpected(Error{Errc::database, "Catalog Error: Table detections missing"});
    };
    server::Response first;
    server::Response second;
    // Capturing starts before either thread does and ends after both have finished, so the log
    // holds everything the two requests wrote.
    testing::internal::CaptureStderr();
    std::thread leader([&] { first = f.request(failing); });
    entered.wait();
    std::thread follower([&] { second = f.request(failing); });
    const std::string key = server::home_cache::cache_key("/view", {}, "0.5");
    ASSERT_TRUE(testing_support::wait_until([&] {
        auto channel = f.cache().join_flight(key);
        return channel && channel.use_count() >= 4;
    }));
    release.count_down();
    leader.join();
    follower.join();
    const std::string log = testing::internal::GetCapturedStderr();
    // The database's text goes to the log once, never into an answer.
    EXPECT_NE(log.find("[wrenlo] /view could not be computed: Catalog Error: Table detections missing"),
              std::string::npos) << log;
    const std::string expected =
        R"({"error":"This view could not be read from the library; the log has the details."})";
    // The follower never ran the view itself, yet it must get the same status and neutral text as
    // the leader.
    for (const auto* answer : {&first, &second}) {
        EXPECT_EQ(answer->status, 500);
        EXPECT_EQ(answer->body, expected);
    }
    EXPECT_EQ(f.cache().entry_count(), 0u);
    // The failing view counted 1, so n = 2 shows that this request really computed and that no
    // failure was kept under the key.
    EXPECT_EQ(f.request(f.counting()).body, R"({"n":2})"); // recomputed
}

TEST(CachedReadJson, WaitersOfALeaderDroppedBeforePublishingComputeThemselves) {
    Frame f;
    const std::string key = server::home_cache::cache_key("/view", {}, "0.5");
    // The test takes the leader's place for this key and never publishes a result, so the request
    // below has to wait on it.
    auto vanished = f.cache().register_flight(key);
    server::Response waiter;
    std::thread t([&] { waiter = f.request(f.counting()); });
    ASSERT_TRUE(testing_support::wait_until([&] {
        auto channel = f.cache().join_flight(key);
        return channel && channel.use_count() >= 4; // table, slot, waiter, here
    }));
    // Dropping the slot ends the flight without a result. The waiter must wake up and compute, or
    // the join below would never return.
    vanished.reset();
    t.join();
    EXPECT_EQ(waiter.status, 200);
    EXPECT_EQ(waiter.body, R"({"n":1})");
    EXPECT_EQ(f.request(f.counting()).body, R"({"n":1})"); // its own result was stored
}

TEST(CachedReadJson, ABodyOverTheSizeLimitIsAnsweredButNotStored) {
    Frame f;
    // A JSON text of 16 MiB + 1 byte: the quotes and 16,777,215 characters.
    auto big = [&](db::Connection&) -> Result<nlohmann::json> {
        ++f.computations;
        // The letter x needs no escaping in JSON, so each character stays one byte and only the
        // two quotes are added.
        return nlohmann::json(std::string(16u * 1024 * 1024 - 1, 'x'));
    };
    const auto answer = f.request(big);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), 16'777'217u);
    EXPECT_EQ(f.cache().entry_count(), 0u);
}

TEST(CachedReadJson, ARequestDuringARemovalWaitsUntilItEnds) {
    Frame f;
    f.request(f.counting()); // a cached entry: even the lookup waits
    // The first round uses the key cached above, the second a new extra text, so both the cache
    // lookup and the computation are tried against a held gate.
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "lookup" : "computation");
        std::atomic<bool> removal_over{false};
        std::atomic<bool> answered_after{false};
        // Holding the gate exclusively plays the part of a running removal.
        std::unique_lock removal(f.store.app().removal_gate);
        std::thread t([&] {
            f.request(f.counting(), {}, cached ? "0.5" : "0.7");
            // Read only after the request has returned, so false here would mean that it got past
            // the gate while the removal still held it.
            answered_after = removal_over.load();
        });
        // The flag is set before the unlock. In the other order a request that waited correctly
        // could finish in between, read false and fail the test.
        removal_over = true;
        removal.unlock();
        t.join();
        EXPECT_TRUE(answered_after);
    }
}

TEST(CachedReadJson, AThrowingViewIsA500AndNotStored) {
    Frame f;
    // Unlike the failing view above, this one leaves by exception instead of returning an error.
    // The caller must still get the same neutral answer, with the exception's text only in the
    // log.
    auto throwing = [](db::Connection&) -> Result<nlohmann::json> {
        throw std::runtime_error("out of memory");
    };
    testing::internal::CaptureStderr();
    const auto answer = f.request(throwing);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body,
              R"({"error":"This view could not be read from the library; the log has the details."})");
    EXPECT_NE(log.find("the view computation failed: out of memory"), std::string::npos) << log;
    EXPECT_EQ(f.cache().entry_count(), 0u);
}

} // namespace
