// The runtime: spawned tasks, the elastic blocking pool, coroutines awaiting blocking work,
// the semaphore and the notifier.
#include "core/tests/support/wait.hpp"
#include "desktop/rt/runtime.hpp"

#include "desktop/rt/coro.hpp"
#include "desktop/rt/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace {

TEST(Runtime, BlockingPoolGrowsPastParkedTasks) {
    rt::Runtime runtime({.io_threads = 1, .max_blocking = 64});
    // Ten tasks parked on one lock must not keep an eleventh from running.
    std::mutex parked;
    std::unique_lock hold(parked);
    std::latch started(10);
    for (int i = 0; i < 10; ++i) {
        runtime.spawn_blocking([&] {
            started.count_down();
            std::lock_guard wait(parked);
        });
    }
    started.wait();
    std::promise<void> ran;
    runtime.spawn_blocking([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(runtime.blocking_threads(), 11u);
    hold.unlock();
    runtime.stop();
}

// Parameters live in the coroutine frame (captures of a temporary lambda would not).
rt::Task<void> add_on_blocking_threads(rt::Runtime& runtime, std::promise<int>& result) {
    int value = co_await rt::blocking(runtime, [] { return 20; });
    co_await rt::blocking(runtime, [] {});
    try {
        co_await rt::blocking(runtime, []() -> int { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
        value += 22;
    }
    result.set_value(value);
}

TEST(Runtime, CoroutineAwaitsBlockingWork) {
    rt::Runtime runtime;
    std::promise<int> result;
    rt::spawn_coro(runtime, add_on_blocking_threads(runtime, result));
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 42);
}

TEST(Runtime, SpawnRunsAndSurvivesThrowingTask) {
    rt::Runtime runtime;
    runtime.spawn([] { throw std::runtime_error("boom"); });
    std::promise<void> ran;
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Semaphore, PermitsReturnAndAsyncWaitersServedFirst) {
    rt::Semaphore sem(1);
    auto first = sem.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(sem.try_acquire());
    rt::Semaphore::Permit handed;
    sem.acquire_async([&](rt::Semaphore::Permit p) { handed = std::move(p); });
    EXPECT_FALSE(handed);
    first.release();
    EXPECT_TRUE(handed);
    EXPECT_EQ(sem.available(), 0u);
    handed.release();
    EXPECT_EQ(sem.available(), 1u);
}

TEST(Notify, WakesCurrentWaitersOnly) {
    rt::Notify notify;
    notify.notify_waiters(); // nobody waits: nothing is kept
    EXPECT_FALSE(notify.wait_for(std::chrono::milliseconds(1)));
    // The waiter gives up after 30 s; until it returns it is woken again and again, since a
    // notification before its wait began is not kept.
    std::atomic<bool> woke{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        woke = notify.wait_for(std::chrono::seconds(30));
        returned = true;
    });
    EXPECT_TRUE(testing_support::wait_until(
        [&] {
            notify.notify_waiters();
            return returned.load();
        },
        std::chrono::seconds(40)));
    waiter.join();
    EXPECT_TRUE(woke) << "the waiter timed out instead of being woken";
}

} // namespace
