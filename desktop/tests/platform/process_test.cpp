// Child processes: exit codes, signals, extra environment, start failures, passed-on stops.
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using testing_support::TempDir;

Result<int> sh(const std::string& script, const platform::EnvVars& env = {}) {
    return platform::run_and_wait("/bin/sh", {"-c", script}, env);
}

TEST(RunAndWait, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        int code;
    };
    // In these scripts $$ is the shell's own pid, so the shell itself dies from the signal. Death
    // by a signal is reported as 128 plus its number: SIGTERM is 15 and gives 143.
    static const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -INT $$", 128 + SIGINT},
    };
    for (const auto& c : cases) {
        auto code = sh(c.script);
        ASSERT_TRUE(code) << c.script << ": " << code.error().message;
        EXPECT_EQ(*code, c.code) << c.script;
    }
}

TEST(RunAndWait, ArgumentsAndEnvironment) {
    TempDir dir;
    const auto out = dir / "out";
    ::setenv("WRENLO_TEST_INHERITED", "kept", 1);
    ::setenv("WRENLO_WORKER", "0", 1);
    // With -c, the first argument after the script becomes $0, so "sh" fills that place and "a b"
    // arrives as $1. The parent holds WRENLO_WORKER=0, which the extra variable must replace.
    auto code = platform::run_and_wait(
        "/bin/sh",
        {"-c", "printf '%s|%s|%s|%s' \"$WRENLO_WORKER\" \"$WRENLO_TEST_INHERITED\" \"$1\" \"$2\" > " +
                   out.string(),
         "sh", "a b", "--flag"},
        {{"WRENLO_WORKER", "1"}});
    ::unsetenv("WRENLO_TEST_INHERITED");
    ::unsetenv("WRENLO_WORKER");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(testing_support::read_file(out), "1|kept|a b|--flag") << "replaced, inherited, arguments";
}

TEST(RunAndWait, StartFailureIsAnError) {
    auto code = platform::run_and_wait("/nonexistent/wrenlo", {}, {});
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().code, Errc::io);
    EXPECT_NE(code.error().message.find("/nonexistent/wrenlo"), std::string::npos);
}

TEST(RunAndWait, StopSignalsSentToUsReachTheChild) {
    TempDir dir;
    const auto ready = dir / "ready";
    // The child creates the ready file after setting its trap, so the signal cannot come too
    // early. It is sent to this process, which survives only if run_and_wait catches it and passes
    // it on.
    std::thread stopper([&] {
        testing_support::wait_until([&] { return std::filesystem::exists(ready); });
        ::kill(::getpid(), SIGTERM);
    });
    // The shell runs a trap only once its foreground command has ended, so the sleeps are short.
    auto code = sh("trap 'exit 7' TERM; touch " + ready.string() + "; while :; do sleep 0.05; done");
    // The join comes before the assertions, because leaving the test with a joinable thread would
    // end the program.
    stopper.join();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
}

TEST(CurrentExe, IsTheRunningTestProgram) {
    auto exe = platform::current_exe();
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "s2_tests");
    EXPECT_EQ(*exe, std::filesystem::canonical("/proc/self/exe"));
}

} // namespace
