// The change channel: stored values wake receivers, receivers are counted, closing ends waits.
#include "desktop/rt/watch.hpp"

#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// Whether the thread `tid` of this process sleeps (state "S" in /proc): blocked in its wait.
bool thread_sleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name_end = text.rfind(')');
    return name_end != std::string::npos && text.compare(name_end, 4, ") S ") == 0;
}

TEST(Watch, StoreWakesReceiversAndCloseEndsTheirWait) {
    rt::Watch<std::uint64_t> channel(5);
    EXPECT_FALSE(channel.has_receivers());
    auto receiver = channel.subscribe();
    EXPECT_TRUE(channel.has_receivers());
    EXPECT_FALSE(receiver.changed(std::chrono::milliseconds(1)));

    std::thread sender([&] { channel.send(channel.current() + 1); });
    EXPECT_EQ(receiver.changed(std::chrono::seconds(30)), 6u);
    sender.join();

    // A receiver already waiting when the channel closes: its wait far outlasts the test's
    // bound, so only the close can end it in time. The thread owns the receiver, so that a
    // wait left hanging touches nothing of the test's.
    auto waiter = std::make_shared<std::atomic<pid_t>>(0);
    std::promise<std::optional<std::uint64_t>> woke;
    std::future<std::optional<std::uint64_t>> outcome = woke.get_future();
    std::thread([waiter, receiver = std::move(receiver), woke = std::move(woke)]() mutable {
        *waiter = static_cast<pid_t>(::syscall(SYS_gettid));
        woke.set_value(receiver.changed(std::chrono::hours(1)));
    }).detach();
    ASSERT_TRUE(testing_support::wait_until([&] { return *waiter != 0 && thread_sleeps(*waiter); }));
    channel.close();
    ASSERT_EQ(outcome.wait_for(testing_support::kGenerousWait), std::future_status::ready)
        << "closing the channel woke no waiting receiver";
    EXPECT_FALSE(outcome.get());
    channel.send(9); // ignored once closed
    EXPECT_EQ(channel.current(), 6u);
    auto late = channel.subscribe();
    EXPECT_TRUE(late.closed());
    EXPECT_FALSE(late.changed(std::chrono::seconds(30)));
    { auto second = channel.subscribe(); }
    EXPECT_TRUE(channel.has_receivers());
}

} // namespace
