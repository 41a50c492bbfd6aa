// The change channel: stored values wake receivers, receivers are counted, closing ends waits.
#include "desktop/rt/watch.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Watch, StoreWakesReceiversAndCloseEndsTheirWait) {
    rt::Watch<std::uint64_t> channel(5);
    EXPECT_FALSE(channel.has_receivers());
    auto receiver = channel.subscribe();
    EXPECT_TRUE(channel.has_receivers());
    EXPECT_FALSE(receiver.changed(std::chrono::milliseconds(1)));

    std::thread sender([&] { channel.send(channel.current() + 1); });
    EXPECT_EQ(receiver.changed(std::chrono::seconds(30)), 6u);
    sender.join();

    channel.close();
    EXPECT_FALSE(receiver.changed(std::chrono::seconds(30)));
    EXPECT_TRUE(receiver.closed());
    channel.send(9); // ignored once closed
    EXPECT_EQ(channel.current(), 6u);
    { auto second = channel.subscribe(); }
    EXPECT_TRUE(channel.has_receivers());
}

} // namespace
