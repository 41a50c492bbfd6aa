// Stop signals reach the callback on its thread instead of ending the process.
#include "core/tests/support/wait.hpp"
#include "desktop/platform/stop_signals.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(StopSignals, EachSignalReachesTheCallback) {
    // Handlers are process-wide: watch in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> seen{0};
            if (!platform::watch_stop_signals([](int sig) {
                    seen = seen * 100 + sig;
                    if (sig == SIGHUP) std::_Exit(seen == SIGINT * 10000 + SIGTERM * 100 + SIGHUP ? 0 : 1);
                }))
                std::_Exit(2);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
                const int before = seen;
                ::kill(::getpid(), sig);
                testing_support::wait_until([&] { return seen != before; },
                                            std::chrono::seconds(1));
            }
            // The bound of the child: a SIGHUP that never ended it fails with its own code.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
