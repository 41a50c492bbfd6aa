// Threads with a chosen stack: size, name, and a thrown exception carried back.
#include "desktop/platform/thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

namespace {

TEST(RunOnThread, StackAndName) {
    std::size_t stack = 0;
    char name[32] = {};
    // The body measures its own thread and writes through references to locals, so run_on_thread
    // must not return before the body has ended.
    auto ran = platform::run_on_thread("app-context-builder", 8 * 1024 * 1024, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(ran);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "app-context-bui") << "names are cut to 15 bytes";
}

TEST(RunOnThread, FailuresAreValues) {
    // An exception that leaves a thread's body would normally end the process; here its text
    // becomes the error message.
    auto threw = platform::run_on_thread("t", 1 << 20, [] { throw std::runtime_error("no context"); });
    ASSERT_FALSE(threw);
    EXPECT_EQ(threw.error().code, Errc::internal);
    EXPECT_EQ(threw.error().message, "no context");

    // No address space can hold a stack of 2^62 bytes, so the thread cannot start and its body
    // never runs.
    auto huge = platform::run_on_thread("t", std::size_t(1) << 62, [] {});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, Errc::unavailable);
}

} // namespace
