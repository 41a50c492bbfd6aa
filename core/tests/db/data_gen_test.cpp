// Data generation, writer and read pool: bursts and floods on an injected clock, the release
// rule on real files, try_lock, the pool's rotating wait, background writers.
#include "core/db/data_gen.hpp"
#include "core/db/read_pool.hpp"
#include "core/db/writer_db.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

namespace {

using testing_support::TempDir;

struct FakeClock {
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1'000'000);
    db::MonoClock fn() const {
        auto p = now;
        return [p] { return *p; };
    }
    void set(std::uint64_t t) { *now = t; }
};

TEST(DataGen, BurstsAndFloodsFollowTheGaps) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> bumps; // times of the bumps
        std::uint64_t asked_at;           // time of the in_flood question
        bool flood;
    };
    static const Case cases[] = {
        {"no bump yet", {}, 1'000'000, false},
        {"single bump", {1'000'000}, 1'000'000, false},
        {"3000 ms burst, last bump 1500 ms old",
         {1'000'000, 1'001'500, 1'003'000},
         1'004'500,
         true},
        {"2999 ms burst", {1'000'000, 1'001'500, 1'002'999}, 1'003'000, false},
        {"last bump 1501 ms old", {1'000'000, 1'001'500, 1'003'000}, 1'004'501, false},
        {"1501 ms gap starts a new burst",
         {1'000'000, 1'001'500, 1'003'001, 1'004'000},
         1'004'000,
         false},
        {"long burst of 1500 ms steps",
         {1'000'000, 1'001'500, 1'003'000, 1'004'500, 1'006'000},
         1'006'000,
         true},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        db::DataGen gen(std::nullopt, clock.fn());
        for (auto t : c.bumps) {
            clock.set(t);
            gen.bump();
        }
        clock.set(c.asked_at);
        EXPECT_EQ(gen.in_flood(), c.flood) << c.name;
        EXPECT_EQ(gen.current(), 1 + c.bumps.size()) << c.name;
    }
}

TEST(DataGen, ReleaseRuleOnTrackedFiles) {
    TempDir dir;
    const auto database = dir / "x.duckdb";
    const auto wal = dir / "x.duckdb.wal";
    testing_support::write_file(database, "data");
    db::DataGen gen(db::TrackedFiles{database, wal});

    // Log absent at lock and at release, database untouched: no bump, for either guard kind.
    auto at_lock = gen.fingerprint();
    gen.on_release(at_lock, true);
    gen.on_release(at_lock, false);
    EXPECT_EQ(gen.current(), 1u);

    // A log created since the lock bumps; so does a reader that sees it.
    at_lock = gen.fingerprint();
    testing_support::write_file(wal, "log");
    gen.on_release(at_lock, false);
    EXPECT_EQ(gen.current(), 2u);

    // A database file that grew bumps a writer release.
    at_lock = gen.fingerprint();
    testing_support::write_file(database, "data grown");
    gen.on_release(at_lock, true);
    EXPECT_EQ(gen.current(), 3u);

    // An unreadable fingerprint at lock time counts as a change.
    db::FingerprintPair unreadable;
    gen.on_release(unreadable, true);
    EXPECT_EQ(gen.current(), 4u);
}

TEST(DataGen, WithoutFilesWritersAlwaysBumpAndReadersNever) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    auto gen = db::DataGen::for_connection(*conn);
    EXPECT_FALSE(gen->files());
    auto pool = db::ReadPool::open(*conn, 2, gen);
    ASSERT_TRUE(pool);
    db::WriterDb writer(std::move(*conn), gen);
    {
        auto w = writer.lock();
        ASSERT_TRUE(w->query("SELECT 1"));
    }
    EXPECT_EQ(gen->current(), 2u);
    {
        auto r = pool->lock();
        ASSERT_TRUE(r->query("SELECT 1"));
    }
    EXPECT_EQ(gen->current(), 2u);
}

TEST(DataGen, FileDatabaseWriterInsertBumpsAndReaderSelectDoesNot) {
    TempDir dir;
    auto database = db::Database::open(dir / "wrenlo.duckdb");
    ASSERT_TRUE(database) << database.error().message;
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (x INTEGER); CHECKPOINT;"));
    auto gen = db::DataGen::for_connection(*conn);
    ASSERT_TRUE(gen->files()) << "file metadata should follow writes here";
    EXPECT_EQ(gen->files()->wal, dir / "wrenlo.duckdb.wal");
    // The probe leaves nothing behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    auto pool = db::ReadPool::open(*conn, 3, gen);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->size(), 3u);
    db::WriterDb writer(std::move(*conn), gen);

    const auto before = gen->current();
    {
        auto r = pool->lock();
        ASSERT_TRUE(r->query("SELECT count(*) FROM t"));
    }
    EXPECT_EQ(gen->current(), before);
    {
        auto w = writer.lock();
        ASSERT_TRUE(w->execute("INSERT INTO t VALUES (?)", {7}));
    }
    EXPECT_GT(gen->current(), before);
    const auto after_write = gen->current();
    {
        auto w = writer.lock(); // a read through the writer changes no file
        ASSERT_TRUE(w->query("SELECT count(*) FROM t"));
    }
    EXPECT_EQ(gen->current(), after_write);
}

TEST(WriterDb, TryLockWhileHeldGivesNothingAtOnce) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    db::WriterDb writer(std::move(*conn), std::make_shared<db::DataGen>(std::nullopt));
    auto held = writer.lock();
    auto copy = writer; // copies share the lock
    EXPECT_FALSE(copy.try_lock());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return copy.try_lock().has_value(); }).get());
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     return copy.try_lock_for(std::chrono::milliseconds(20)).has_value();
                 }).get());
    { auto released = std::move(held); }
    EXPECT_TRUE(copy.try_lock());
}

TEST(WriterDb, BoundedWaitGetsTheWriterOnceAWriteInProgressEnds) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    db::WriterDb writer(std::move(*conn), std::make_shared<db::DataGen>(std::nullopt));
    std::promise<void> holding;
    std::thread write_in_progress([&] {
        auto w = writer.lock();
        holding.set_value();
        // A write's time with the writer held: the other side's timed lock must outwait it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    holding.get_future().wait();
    auto taken = writer.try_lock_for(std::chrono::seconds(10));
    EXPECT_TRUE(taken);
    write_in_progress.join();
}

// True while thread `tid` of this process sleeps in a futex wait (a blocked mutex lock).
bool blocked_in_futex(pid_t tid) {
    const std::string line =
        testing_support::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::istringstream fields(line);
    long number = -1;
    fields >> number;
    return number == SYS_futex;
}

TEST(ReadPool, AllBusyWaitsForTheConnectionAtTheRotatingStart) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    auto pool = db::ReadPool::open(*conn, 2, std::make_shared<db::DataGen>(std::nullopt));
    ASSERT_TRUE(pool);
    std::optional<db::ReadGuard> first(pool->lock());  // start 0: connection 0
    std::optional<db::ReadGuard> second(pool->lock()); // start 1: connection 1
    db::Connection* const slot0 = &first->conn();
    db::Connection* const slot1 = &second->conn();
    ASSERT_NE(slot0, slot1);

    std::promise<db::Connection*> got;
    std::atomic<pid_t> waiter_tid{0};
    std::thread waiter([&] {
        waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        auto third = pool->lock(); // start 2: all busy, waits for connection 0
        got.set_value(&third.conn());
    });
    auto future = got.get_future();
    // Only the lock of a busy connection puts the waiter to sleep: once it sleeps, it has passed
    // over every connection and chosen the one it waits for.
    const bool blocked = testing_support::wait_until(
        [&] { return waiter_tid != 0 && blocked_in_futex(waiter_tid); });
    EXPECT_TRUE(blocked) << "the waiter never blocked";
    second.reset(); // connection 1 frees first, but the waiter stays on connection 0
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    first.reset();
    EXPECT_EQ(future.get(), slot0);
    waiter.join();
}

TEST(ReadPool, AFreeConnectionIsTakenWithoutWaiting) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    auto pool = db::ReadPool::open(*conn, 3, std::make_shared<db::DataGen>(std::nullopt));
    ASSERT_TRUE(pool);
    auto a = pool->lock();
    auto b = pool->lock();
    auto c = pool->lock();
    EXPECT_NE(&a.conn(), &b.conn());
    EXPECT_NE(&b.conn(), &c.conn());
    EXPECT_NE(&a.conn(), &c.conn());
    EXPECT_TRUE(c->query("SELECT 42"));
}

TEST(BackgroundWrites, NestAndCountOnlyWriterReleases) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    auto gen = std::make_shared<db::DataGen>(std::nullopt);
    db::WriterDb writer(std::move(*conn), gen);
    const auto g0 = gen->current();
    const auto b0 = gen->background();
    EXPECT_FALSE(db::BackgroundWrites::active());
    {
        db::BackgroundWrites outer;
        {
            db::BackgroundWrites inner;
            EXPECT_TRUE(db::BackgroundWrites::active());
        }
        EXPECT_TRUE(db::BackgroundWrites::active());
        { auto w = writer.lock(); }
        // Another thread is not a background writer.
        std::thread([] { EXPECT_FALSE(db::BackgroundWrites::active()); }).join();
    }
    EXPECT_FALSE(db::BackgroundWrites::active());
    EXPECT_EQ(gen->background(), b0 + 1);
    EXPECT_TRUE(gen->moved_only_in_background(g0, b0));
    { auto w = writer.lock(); }
    EXPECT_FALSE(gen->moved_only_in_background(g0, b0));
}

TEST(DataGen, MonoClockStartsFarFromZeroAndNeverGoesBack) {
    const auto a = db::mono_ms();
    const auto b = db::mono_ms();
    EXPECT_GE(a, 1'000'000u);
    EXPECT_GE(b, a);
}

} // namespace
