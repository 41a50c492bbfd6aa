// Dashboard response cache: size limits, eviction, stale windows, keys, single flights.
#include "desktop/home/home_cache/response_cache.hpp"


#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace response_cache_test {
using namespace server::home_cache;
using namespace std::chrono_literals;

// Holds a cache whose time moves only when a test adds milliseconds to t. Keep t declared before
// cache: members are initialised in that order, and the cache's clock copies the pointer.
struct Clocked {
    std::shared_ptr<std::atomic<std::uint64_t>> t =
        std::make_shared<std::atomic<std::uint64_t>>(5'000'000);
    ResponseCache cache{[t = t] { return t->load(); }};
};

Body body_of(std::size_t bytes) {
    return std::make_shared<const std::string>(bytes, 'x');
}

TEST(ResponseCache, LargestStoredBodyIsSixteenMebibytes) {
    Clocked c;
    c.cache.put("a", 1, body_of(16'777'216), 1s);
    // One byte over 16 * 1024 * 1024. The put reports nothing; the refusal shows only in the later
    // miss and in bytes(), which counts body bytes alone.
    c.cache.put("b", 1, body_of(16'777'217), 1s);
    EXPECT_TRUE(c.cache.get("a", 1, false));
    EXPECT_FALSE(c.cache.get("b", 1, false));
    EXPECT_EQ(c.cache.bytes(), 16'777'216u);
}

TEST(ResponseCache, EvictsTheLeastRecentlyUsedAboveNinetyFiveEntries) {
    Clocked c;
    for (int k = 0; k < 95; ++k) c.cache.put("k" + std::to_string(k), 1, body_of(10), 1s);
    ASSERT_TRUE(c.cache.get("k0", 1, false)); // k0 used last: k1 is now the oldest
    c.cache.put("new1", 1, body_of(10), 1s);
    EXPECT_EQ(c.cache.entry_count(), 96u);
    // The 96th entry still fitted, as nothing had to go for new1. This 97th pushes one out, so the
    // count settles at 96.
    c.cache.put("new2", 1, body_of(10), 1s);
    EXPECT_EQ(c.cache.entry_count(), 96u);
    EXPECT_TRUE(c.cache.get("k0", 1, false));
    EXPECT_FALSE(c.cache.get("k1", 1, false));
    // Storing a key again replaces it without growing.
    c.cache.put("new2", 1, body_of(30), 1s);
    EXPECT_EQ(c.cache.entry_count(), 96u);
    // 95 bodies of 10 bytes and one of 30 make 980, so replacing a body must take its old size off
    // the total.
    EXPECT_EQ(c.cache.bytes(), 95u * 10 + 30);
}

TEST(ResponseCache, StaleWindowGrowsWithTheComputation) {
    struct Case {
        std::chrono::milliseconds compute;
        std::uint64_t window_ms;
    };
    // The window is thirty times the computing time, held between 20 s and 180 s. 1 s gives 30 s
    // and 4 s gives 120 s, while 200 ms would give 6 s and is raised to 20 s, and 10 s would give
    // 300 s and is cut to 180 s.
    static const Case cases[] = {{200ms, 20'000}, {1s, 30'000}, {4s, 120'000}, {10s, 180'000}};
    for (const Case& k : cases) {
        Clocked c;
        c.cache.put("v", 1, body_of(3), k.compute);
        *c.t += k.window_ms;
        // The entry was stored at generation 1 and is asked for at 2, so it counts as stale; the
        // last millisecond of the window still serves it.
        EXPECT_TRUE(c.cache.get("v", 2, true)) << k.window_ms;
        *c.t += 1;
        EXPECT_FALSE(c.cache.get("v", 2, true)) << k.window_ms;
        // The failed lookup also removes the expired entry.
        EXPECT_EQ(c.cache.entry_count(), 0u);
    }
    Clocked c;
    c.cache.put("v", 1, body_of(3), 1s);
    *c.t += 1000;
    EXPECT_FALSE(c.cache.get("v", 2, false)); // newer generation, no stale serving: removed
    // Even its own generation misses now, which shows that the entry was removed and not just
    // withheld.
    EXPECT_FALSE(c.cache.get("v", 1, true));
}

TEST(ResponseCache, MarksTravelWithTheEntry) {
    Clocked c;
    c.cache.put_marked("m", 1, body_of(2), 1s, true);
    c.cache.put("u", 1, body_of(2), 1s);
    auto m = c.cache.get_marked("m", 2, true);
    // Both entries are served stale here, yet only the marked one gets the header below: it
    // follows the stored mark, not the generation asked for.
    auto u = c.cache.get_marked("u", 2, true);
    ASSERT_TRUE(m && u);
    EXPECT_TRUE(m->second);
    EXPECT_FALSE(u->second);
    EXPECT_EQ(json_response(m->first, m->second).header("x-wrenlo-stale"), "1");
    EXPECT_FALSE(json_response(u->first, u->second).header("x-wrenlo-stale"));
}

TEST(ResponseCache, KeysSortParameters) {
    // The literals are split because a hex escape takes in every hex digit after it: written in
    // one piece, \x01 followed by a would be read as a single longer escape.
    const std::string expected = std::string("/places\x01") + "a=1\x01" + "b=2\x02" + "0.5";
    EXPECT_EQ(cache_key("/places", {{"b", "2"}, {"a", "1"}}, "0.5"), expected);
    EXPECT_EQ(cache_key("/places", {{"a", "1"}, {"b", "2"}}, "0.5"), expected);
    EXPECT_EQ(cache_key("/stats", {}, "0.5"), std::string("/stats\x02") + "0.5");
}

TEST(ResponseCache, FollowersGetTheLeadersFailure) {
    Clocked c;
    auto leader = c.cache.register_flight("k");
    // Join while the leader is registered; the channel then outlives the slot, so the follower can
    // still read the outcome after the leader is dropped.
    auto channel = c.cache.join_flight("k");
    ASSERT_TRUE(channel);
    std::optional<FlightOutcome> seen;
    std::thread follower([&] { seen = ResponseCache::wait(*channel); });
    FlightOutcome failed;
    failed.state = FlightOutcome::State::failed;
    failed.error = "no such table: images";
    leader->publish(failed);
    leader.reset();
    // seen is a plain optional written by the thread, so it may be read only after this join.
    follower.join();
    ASSERT_TRUE(seen);
    server::Response r = computed_response(*seen);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"no such table: images"})");
    EXPECT_FALSE(c.cache.join_flight("k"));
}

TEST(ResponseCache, AbandonedLeaderLetsFollowersCompute) {
    Clocked c;
    auto leader = c.cache.register_flight("k");
    auto channel = c.cache.join_flight("k");
    std::atomic<bool> done{false};
    std::optional<FlightOutcome> seen;
    std::thread follower([&] {
        seen = ResponseCache::wait(*channel);
        done = true;
    });
    leader.reset(); // the request went away before publishing
    follower.join();
    EXPECT_TRUE(done);
    // An empty result tells the follower that no outcome will come, unlike a published failure,
    // which it would pass on.
    EXPECT_FALSE(seen);
    EXPECT_FALSE(c.cache.join_flight("k"));
    // A later flight of the same key is not removed by an older slot.
    auto first = c.cache.register_flight("k");
    auto second = c.cache.register_flight("k");
    first.reset();
    EXPECT_TRUE(c.cache.join_flight("k"));
}

TEST(ResponseCache, FollowerGetsTheLeadersBodyAndMark) {
    Clocked c;
    auto leader = c.cache.register_flight("k");
    auto channel = c.cache.join_flight("k");
    FlightOutcome ok;
    ok.state = FlightOutcome::State::done;
    ok.body = std::make_shared<const std::string>("{\"a\":1}");
    ok.marked = true;
    leader->publish(ok);
    // The outcome was published before this wait began and is still delivered, so the channel
    // keeps it for late readers.
    auto seen = ResponseCache::wait(*channel);
    ASSERT_TRUE(seen);
    server::Response r = computed_response(*seen);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(r.header("x-wrenlo-stale"), "1");
}

} // namespace response_cache_test
