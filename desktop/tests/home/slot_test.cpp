// Freshness rules of the home index slot with an injected clock, generation and builder.
#include "desktop/home/home_index/slot.hpp"

#include "core/tests/support/small_db.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/home/home_index/stats_facts.hpp"
#include "desktop/tests/home/home_store.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace slot_test {
using namespace server::home_index;

/// A clock, a generation counter on it, and a slot whose builds are counted.
struct Rig {
    // Milliseconds. Shared, because the copies of the clock held by gen and the slot must all see
    // a test's change. The members below are initialised in the order declared, so t has to come
    // before clock, and clock before gen.
    std::shared_ptr<std::atomic<std::uint64_t>> t =
        std::make_shared<std::atomic<std::uint64_t>>(10'000'000);
    db::MonoClock clock = [t = t] { return t->load(); };
    db::DataGen gen{std::nullopt, clock};
    std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
    // Makes the next build fail once: the builder swaps the flag back to false as it reads it, so
    // the build after that succeeds.
    std::shared_ptr<std::atomic<bool>> fail_next = std::make_shared<std::atomic<bool>>(false);
    db::Connection conn = [] {
        auto database = db::Database::open_memory(testing_support::small_db_options());
        return std::move(*db::Connection::connect(*database));
    }();
    std::unique_ptr<HomeIndexSlot> slot;

    explicit Rig(std::optional<bool> flood_rule = true) {
        HomeIndexSlot::Options options;
        options.clock = clock;
        options.flood_rule = flood_rule;
        // The builder copies the shared pointers instead of capturing the Rig, so it works on the
        // same counters as the tests without pointing back into the object.
        options.build_index = [builds = builds, failing = fail_next](db::Connection&,
                                                                 std::uint64_t g)
            -> Result<HomeIndex> {
            // Returns before the counter is raised, so builds counts successful builds only.
            if (failing->exchange(false)) return fail(Errc::database, "disk on fire");
            ++*builds;
            return HomeIndex::empty(g);
        };
        slot = std::make_unique<HomeIndexSlot>(std::move(options));
    }
    void advance_s(double s) { *t += static_cast<std::uint64_t>(s * 1000); }
    // Each release like this raises the generation by one.
    void user_write() { gen.on_release(std::nullopt, true); }
    void background_write() {
        // The write counts as a background one while this object lives, so it has to stand before
        // the release; it ends with the function, and later writes are user writes again.
        db::BackgroundWrites background;
        gen.on_release(std::nullopt, true);
    }
    /// Built at generation 7.
    void build_at_7() {
        while (gen.current() < 7) user_write();
        advance_s(10); // no flood left from the set-up writes
        // The first get finds nothing held and builds; from then on the rig holds a build of
        // generation 7 with age zero.
        ASSERT_EQ(slot->get(conn, gen)->gen, 7u);
        take_served_stale();
    }
};

TEST(HomeIndexSlot, BackgroundWriteIsServedStaleAndMarked) {
    Rig rig;
    rig.build_at_7();
    rig.background_write();
    rig.advance_s(10);
    auto ix = rig.slot->get(rig.conn, rig.gen);
    // The store is at generation 8, but a background write alone does not force a rebuild after 10
    // s.
    EXPECT_EQ(ix->gen, 7u);
    EXPECT_EQ(*rig.builds, 1);
    EXPECT_EQ(take_served_stale(), 7u);
    // Reading the mark clears it, so one stale answer is reported once.
    EXPECT_EQ(take_served_stale(), std::nullopt);
}

TEST(HomeIndexSlot, RebuildCases) {
    struct Case {
        const char* name;
        bool background;
        bool analyzing;
        double after_s;
        bool rebuilt;
    };
    // The write follows the build with no time between, so after_s is the age of both. A user
    // write normally brings a rebuild at the next request; background writes and a running
    // analysis put it off until 45 s, with 45 itself already rebuilding.
    static const Case cases[] = {
        {"user write", false, false, 10, true},
        {"background write at 45 s", true, false, 45, true},
        {"analysing, user write at 44 s", false, true, 44, false},
        {"analysing, user write at 45 s", false, true, 45, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.build_at_7();
        rig.slot->set_analyzing(c.analyzing);
        c.background ? rig.background_write() : rig.user_write();
        rig.advance_s(c.after_s);
        auto ix = rig.slot->get(rig.conn, rig.gen);
        EXPECT_EQ(*rig.builds, c.rebuilt ? 2 : 1) << c.name;
        EXPECT_EQ(ix->gen, c.rebuilt ? 8u : 7u) << c.name;
        // A rebuilt answer carries no mark; a kept one is marked with the generation it was built
        // at.
        EXPECT_EQ(take_served_stale(), c.rebuilt ? std::nullopt : std::optional<std::uint64_t>(7))
            << c.name;
    }
}

/// Writes every 500 ms for `seconds`, then lets one more second pass: a flood at its end.
void flood(Rig& rig, double seconds) {
    // For 5 seconds this makes 11 writes, at 0.0, 0.5 and so on to 5.0, and moves the clock by 5.5
    // s. The half second after the loop makes it 6 s, so a build aged 44 s before the flood is 50
    // s old after it. Steps of 0.5 are exact in a double, so the last write is not lost to
    // rounding.
    for (double s = 0; s <= seconds; s += 0.5) {
        rig.user_write();
        rig.advance_s(0.5);
    }
    rig.advance_s(0.5);
}

TEST(HomeIndexSlot, FloodServesYoungBuildsToRequestsOnly) {
    {
        Rig rig;
        rig.build_at_7();
        rig.advance_s(44);
        flood(rig, 5); // build is now 50 s old, last bump 1 s ago
        // Without a flood these user writes would bring a rebuild at once, so the flood must be
        // confirmed before the stale answer means anything.
        ASSERT_TRUE(rig.gen.in_flood());
        EXPECT_EQ(rig.slot->get(rig.conn, rig.gen)->gen, 7u);
        EXPECT_EQ(take_served_stale(), 7u);
        EXPECT_EQ(*rig.builds, 1);
        // The warmer's own call rebuilds.
        rig.slot->current_or_build(rig.conn, rig.gen, false);
        EXPECT_EQ(*rig.builds, 2);
    }
    {
        Rig rig;
        rig.build_at_7();
        rig.advance_s(54);
        flood(rig, 5); // 60 s old
        ASSERT_TRUE(rig.gen.in_flood());
        rig.slot->get(rig.conn, rig.gen);
        // The flood is still on, but at 60 s the build is too old to be served, where 50 s was
        // still young enough.
        EXPECT_EQ(*rig.builds, 2);
    }
    {
        Rig rig(false); // WRENLO_HOME_INDEX_LAG=0
        rig.build_at_7();
        rig.advance_s(44);
        flood(rig, 5);
        rig.slot->get(rig.conn, rig.gen);
        // Same age and same writes as in the first block; with the rule off the request rebuilds.
        EXPECT_EQ(*rig.builds, 2);
    }
}

TEST(HomeIndexSlot, ConcurrentFirstRequestsShareOneBuild) {
    Rig rig;
    // Each thread gets its own connection to the one database, since both requests run at the same
    // time.
    db::Connection second = std::move(*db::Connection::connect(rig.conn.database()));
    std::shared_ptr<const HomeIndex> a;
    std::shared_ptr<const HomeIndex> b;
    std::thread other([&] { b = rig.slot->get(second, rig.gen); });
    a = rig.slot->get(rig.conn, rig.gen);
    other.join();
    EXPECT_EQ(*rig.builds, 1);
    // Compares pointers: both requests must hold the very same index, whichever thread came first.
    EXPECT_EQ(a, b);
}

/// Whether thread `tid` of this process is asleep (blocked on a lock, here).
bool thread_asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter stands two characters after the bracket that closes the thread's name. The
    // last bracket is searched for because the name may contain brackets itself. An unreadable
    // file leaves the text empty and gives false.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST(HomeIndexSlot, RequestDuringABuildWaitsForItThoughAWriteCameMeanwhile) {
    // For each kind: a second request comes while the first one's build runs, then a write
    // lands before that build ends; the second request is served the build it waited on.
    enum class Which { index, facts };
    for (const Which which : {Which::index, Which::facts}) {
        Rig rig;
        // entered counts the builds that have begun, and release lets them finish. The gate opens
        // by itself after 20 s, so a build cannot hang for good.
        auto entered = std::make_shared<std::atomic<int>>(0);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto gated = [entered, release] {
            ++*entered;
            testing_support::wait_until([&] { return release->load(); }, std::chrono::seconds(20));
        };
        // This slot takes only the clock from the rig, because both builders have to stop at the
        // gate; the rig's own slot stays out of the test.
        HomeIndexSlot::Options options;
        options.clock = rig.clock;
        options.build_index = [gated](db::Connection&, std::uint64_t g) -> Result<HomeIndex> {
            gated();
            return HomeIndex::empty(g);
        };
        options.build_facts = [gated](db::Connection&, std::uint64_t g) -> Result<StatsFacts> {
            gated();
            return StatsFacts::empty(g);
        };
        HomeIndexSlot slot(std::move(options));
        db::Connection second = std::move(*db::Connection::connect(rig.conn.database()));
        auto serve = [&](db::Connection& conn) -> std::uint64_t {
            if (which == Which::index) return slot.get(conn, rig.gen)->gen;
            return slot.stats(conn, rig.gen)->gen;
        };
        std::uint64_t first_gen = 0;
        std::uint64_t second_gen = 0;
        std::thread first([&] { first_gen = serve(rig.conn); });
        // The second request may start only when the first is inside its builder; otherwise it
        // could become the builder itself.
        ASSERT_TRUE(
            testing_support::wait_until([&] { return *entered == 1; }, std::chrono::seconds(20)));
        std::atomic<pid_t> waiter_tid{0};
        std::thread waiter([&] {
            // The kernel's thread id names the directory under /proc/self/task; std::thread::id
            // would not lead there.
            waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
            second_gen = serve(second);
        });
        // Asleep means that the second request has reached its wait. A write made earlier could be
        // seen by that request as it came in, and it would then rightly ask for a newer build.
        ASSERT_TRUE(testing_support::wait_until(
            [&] { return waiter_tid != 0 && thread_asleep(waiter_tid); },
            std::chrono::seconds(20)));
        // Raises the generation from 1 to 2 while one request builds and the other waits.
        rig.user_write();
        *release = true;
        first.join();
        waiter.join();
        // One builder run served both, though generation 2 was already current when it ended.
        EXPECT_EQ(*entered, 1) << static_cast<int>(which);
        EXPECT_EQ(first_gen, 1u);
        EXPECT_EQ(second_gen, 1u);
    }
}

TEST(HomeIndexSlot, FailedBuildKeepsThePreviousOne) {
    Rig rig;
    rig.build_at_7();
    auto before = rig.slot->held_index();
    rig.user_write();
    *rig.fail_next = true;
    testing::internal::CaptureStderr();
    // A failed build answers null even though an older index is held; callers have to handle that.
    EXPECT_EQ(rig.slot->get(rig.conn, rig.gen), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] home index build failed: disk on fire\n"), std::string::npos)
        << err;
    // The same object as before, so the failure neither dropped nor replaced it.
    EXPECT_EQ(rig.slot->held_index(), before);
    EXPECT_EQ(rig.slot->get(rig.conn, rig.gen)->gen, 8u); // the next call tries again
}

TEST(HomeIndexSlot, StaleMarkKeepsTheOldestGeneration) {
    Rig rig;
    rig.build_at_7();
    rig.background_write();
    // The mark is left unread on purpose, so that it meets the second slot's mark below.
    rig.slot->get(rig.conn, rig.gen);
    // A second slot serving generation 9 on the same thread.
    Rig other;
    while (other.gen.current() < 9) other.user_write();
    other.advance_s(10);
    other.slot->get(other.conn, other.gen);
    other.background_write();
    // Generation 9 is served stale here while 7 is still pending. One mark remains for both, and
    // it names the older.
    other.slot->get(other.conn, other.gen);
    EXPECT_EQ(take_served_stale(), 7u);
    // A current build is never marked.
    Rig current;
    current.build_at_7();
    current.slot->get(current.conn, current.gen);
    EXPECT_EQ(take_served_stale(), std::nullopt);
}

TEST(HomeIndexSlot, WarmerDecisions) {
    Rig rig;
    while (rig.gen.current() < 7) rig.user_write();
    rig.advance_s(10);
    // Never requested: never built by the warmer.
    EXPECT_FALSE(rig.slot->index_needed(rig.gen, 1));
    // This request builds the index and also records that it is wanted. No time passes before the
    // 600 s step below, so that step measures exactly from here.
    rig.slot->get(rig.conn, rig.gen);
    rig.user_write();
    EXPECT_TRUE(rig.slot->index_needed(rig.gen, 1));
    EXPECT_FALSE(rig.slot->index_needed(rig.gen, 0)); // a young build in a flood is kept
    rig.advance_s(600);
    EXPECT_FALSE(rig.slot->index_needed(rig.gen, 1)); // last asked for 600 s ago
}

TEST(HomeIndexSlot, EnvironmentSwitches) {
    struct Case {
        const char* value;
        bool flood_rule;
        bool switched_off;
    };
    // The exact text 0 is what switches off; 00 and false leave everything on, as does an unset
    // variable, given as a null pointer. In each case the two functions give opposite answers.
    static const Case cases[] = {
        {nullptr, true, false}, {"0", false, true}, {"00", true, false},
        {"false", true, false}, {"", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flood_rule_enabled(c.value), c.flood_rule) << (c.value ? c.value : "unset");
        EXPECT_EQ(home_index_switched_off(c.value), c.switched_off)
            << (c.value ? c.value : "unset");
    }
}

TEST(HomeIndexSlot, LaterChunkFailureKeepsTheIndex) {
    // A bare store whose photo table is a view: once switched, its late rows fail to read.
    auto database = db::Database::open_memory(testing_support::small_db_options());
    auto conn = std::move(*db::Connection::connect(*database));
    home_store::run(conn, "CREATE TABLE sessions (id BIGINT, started_at TIMESTAMP, catalog TEXT)");
    home_store::run(conn, "CREATE TABLE species_current (old_name VARCHAR, current_name VARCHAR)");
    // A one-row flag that the view reads on each query, so flipping it breaks the view without
    // redefining it.
    home_store::run(conn, "CREATE TABLE broken AS SELECT false AS on_");
    // Stays empty; the real builder reads this table, so it must exist with these columns.
    home_store::run(conn,
                    "CREATE TABLE detections (id BIGINT, image_id BIGINT, rtdetr_confidence REAL, "
                    "state TEXT, validated_species TEXT, validated_form VARCHAR, candidates TEXT, "
                    "candidates_geo TEXT, validated_taxonomy VARCHAR, animal_class TEXT, "
                    "breed TEXT, aesthetics_score REAL, iucn_rarity_score REAL, "
                    "focus_label_advanced TEXT, bbox_x REAL, bbox_y REAL, bbox_w REAL, "
                    "bbox_h REAL)");
    // Rows from 250000 up raise an error once the flag is true. With 300000 rows in all, a long
    // run of good ones comes before the failure.
    home_store::run(
        conn, "CREATE VIEW images AS SELECT r AS id, CASE WHEN r >= 250000 AND (SELECT on_ FROM "
              "broken) THEN error('late rows cannot be read') ELSE 'p' || r END AS lr_id, "
              "NULL::BIGINT AS session_id, NULL::BIGINT AS thumb_version, 'C' AS catalog, "
              "NULL::TIMESTAMP AS captured_at, NULL AS lens, NULL AS camera_model, "
              "'France' AS country, 'FR' AS country_code, NULL AS location, NULL AS geo_city, "
              "NULL::REAL AS lat, NULL::REAL AS lon, 0 AS rating, NULL AS color_label, "
              "'a.jpg' AS lr_path, NULL::DOUBLE AS focal_mm, '' AS rel_dir, '' AS iso, "
              "false AS edited FROM range(300000) t(r)");
    db::DataGen gen(std::nullopt);
    // No options are given, so the real builder runs against the store above.
    HomeIndexSlot slot;
    auto first = slot.get(conn, gen);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->photo_count(), 300000u);
    home_store::run(conn, "UPDATE broken SET on_ = true");
    // Without a new generation the slot would answer with the held index and never read the broken
    // view.
    gen.on_release(std::nullopt, true);
    testing::internal::CaptureStderr();
    // The good rows read before the error must not come back as a shorter index.
    EXPECT_EQ(slot.get(conn, gen), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] home index build failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("late rows cannot be read"), std::string::npos) << err;
    EXPECT_EQ(slot.held_index(), first);
}

TEST(HomeIndexSlot, NowMsReadsTheDatabaseClock) {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    auto conn = db::Connection::connect(*database);
    const std::int64_t ms = now_ms(*conn);
    EXPECT_GT(ms, 1'700'000'000'000);
    // Staying below the fallback shows that the value was read from the database. The lower bound
    // would catch a time given in seconds, which is a thousand times smaller.
    EXPECT_LT(ms, NOW_MS_FALLBACK);
}

} // namespace slot_test
