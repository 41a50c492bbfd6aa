// Application log: line format, rotation, missing environment, threads, and the panic hook.
#include "core/applog/applog.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Checks the log writers, their paths, rotation and file modes, and the panic hook that records a
// crash before the process ends. The fixture points the state and home variables at a temporary
// folder, so its tests read back just what they logged. Panics end the process, so they run in
// forked children whose log the parent reads afterwards.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(testing_support::read_file(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class AppLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables are set because the log path falls back from the first to the second.
        env.set("XDG_STATE_HOME", state.path().string()).set("HOME", state.path().string());
        // Children of death tests fork from this process, so they log into this test's folder.
        GTEST_FLAG_SET(death_test_style, "fast");
    }
    // Spelled out here instead of asking applog::log_path(), so a wrong path in the code under
    // test cannot hide itself.
    fs::path log() const { return state / "io.vuda.Wrenlo" / "logs" / "wrenlo.log"; }
    TempDir state;
    // Declared after state and therefore destroyed before it.
    ScopedEnv env;
};

TEST_F(AppLog, DurableWritesTheLogLineAndStderr) {
    testing::internal::CaptureStderr();
    applog::durable("[x] hi");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[wrenlo] [x] hi\n");
    auto text = testing_support::read_file(log());
    // The file line starts with a UTC time in whole seconds, which the stderr line does not have.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[wrenlo\] \[x\] hi\n)")))
        << text;

    testing::internal::CaptureStderr();
    applog::durable_only("two\nlines");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Two calls give three lines: a newline inside a message is written as it is, and the
    // continuation has neither time nor tag.
    EXPECT_THAT(lines_of(log()), testing::ElementsAre(testing::EndsWith("[wrenlo] [x] hi"),
                                                      testing::EndsWith("[wrenlo] two"), "lines"));
}

TEST_F(AppLog, LogFolderAndFilesAreOwnerOnly) {
    applog::durable_only("first");
    applog::perf_write("snapshot");
    // The mask keeps the set-id and sticky bits as well, so an unexpected one would also fail the
    // comparison.
    const auto mode = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::mask;
    };
    EXPECT_EQ(mode(log().parent_path()), fs::perms(0700));
    EXPECT_EQ(mode(log()), fs::perms(0600));
    EXPECT_EQ(mode(*applog::perf_log_path()), fs::perms(0600));
}

TEST_F(AppLog, PerformanceLogHasNoTag) {
    applog::perf_write("snapshot a=1");
    auto text = testing_support::read_file(*applog::perf_log_path());
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ snapshot a=1\n)")))
        << text;
    EXPECT_EQ(applog::perf_log_path()->parent_path(), log().parent_path());
}

TEST_F(AppLog, RotatesAtTwoMebibytes) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    // The limit is inclusive: 2 * 1024 * 1024 = 2,097,152 bytes rotates, one byte less does not.
    static const Case cases[] = {{2'097'151, false}, {2'097'152, true}, {3'000'000, true}};
    const auto rotated = log().parent_path() / "wrenlo.log.1";
    for (const auto& c : cases) {
        fs::create_directories(log().parent_path());
        // Both files are reset for each case, since the previous one may have rotated them.
        testing_support::write_file(rotated, "older generation");
        testing_support::write_file(log(), std::string(c.size, 'x'));
        applog::durable_only("next");
        if (c.rotated) {
            // The size is checked before the line is written: the rotated file keeps its exact
            // size, and the new line is alone in the fresh log.
            EXPECT_EQ(fs::file_size(rotated), c.size) << c.size << ": the old rotation is replaced";
            EXPECT_EQ(lines_of(log()).size(), 1u) << c.size;
        } else {
            EXPECT_EQ(testing_support::read_file(rotated), "older generation") << c.size;
            // The line is still appended here, which takes the file past the limit without
            // rotating it.
            EXPECT_GT(fs::file_size(log()), c.size) << c.size;
        }
    }
    applog::perf_write("p");
    EXPECT_FALSE(fs::exists(log().parent_path() / "wrenlo-perf.log.1"));
}

TEST_F(AppLog, PathsFollowTheEnvironment) {
    EXPECT_EQ(applog::log_path(), log());
    // HOME still points at the temporary folder, so the fallback stays inside it.
    env.unset("XDG_STATE_HOME");
    EXPECT_EQ(applog::log_path(), state / ".local/state/io.vuda.Wrenlo/logs/wrenlo.log");
    env.unset("HOME");
    EXPECT_EQ(applog::log_path(), std::nullopt);
    EXPECT_EQ(applog::perf_log_path(), std::nullopt);
    testing::internal::CaptureStderr();
    // With no path at all, logging must still reach stderr and must not fail.
    applog::durable("only stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[wrenlo] only stderr\n");
    EXPECT_FALSE(fs::exists(state / ".local"));
}

TEST_F(AppLog, ConcurrentLinesStayWhole) {
    constexpr int per_thread = 200;
    auto writer = [](char tag) {
        for (int i = 0; i < per_thread; ++i)
            applog::durable_only(std::string(100, tag));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    auto lines = lines_of(log());
    // 400 lines means that none was lost. The pattern below then demands a hundred equal letters
    // per line, so text mixed from both threads would fail.
    ASSERT_EQ(lines.size(), 2u * per_thread);
    std::regex whole(R"(\S+ \[wrenlo\] (a{100}|b{100}))");
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// Before any test sets its own home, the log already lies in the run's private one: nothing a
// test logs can reach the log of the user running the suite.
TEST(AppLogUnderTest, StartsInThePrivateHomeOfTheRun) {
    // Reads the account database rather than HOME, so it finds the real home folder even though
    // the run has changed the environment.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const auto log = applog::log_path();
    ASSERT_TRUE(log.has_value());
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(log->string().rfind((fs::temp_directory_path() / "wrenlo-test-").string(), 0), 0u)
        << *log;
    EXPECT_EQ(log->string().find(std::string(user->pw_dir) + "/.local/"), std::string::npos)
        << *log;
}

TEST(AppLogTimestamp, Format) {
    // regex_match needs the whole string to match, so extra text such as fractions of a second
    // would fail.
    EXPECT_TRUE(std::regex_match(
        applog::utc_timestamp(),
        std::regex(R"(\d{4}-(0[1-9]|1[0-2])-\d\dT([01]\d|2[0-3]):[0-5]\d:[0-5]\dZ)")));
}

TEST(AppLogEscape, ControlCharactersBecomeVisible) {
    struct Case {
        std::string in, out;
    };
    // Line breaks become visible text, so a message that imitates a log entry stays within one
    // line. Tab, CR and LF get their short forms, other control characters such as 0x01 and 0x7f
    // two hex digits. The bytes of "é" pass unchanged.
    static const Case cases[] = {
        {"plain /path é", "plain /path é"},
        {"a\nb", "a\\nb"},
        {"a\r\n2026-01-01T00:00:00Z [wrenlo] forged",
         "a\\r\\n2026-01-01T00:00:00Z [wrenlo] forged"},
        {std::string("t\tz\x01\x7f", 5), "t\\tz\\x01\\x7f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applog::escape_control(c.in), c.out);
}

TEST_F(AppLog, PanicLogsItsPlaceAndEndsWith101) {
    EXPECT_EXIT(
        {
            applog::install_panic_hook();
            applog::install_panic_hook();
            applog::panic("disk gone");
        },
        ::testing::ExitedWithCode(101), "panicked at .*applog_test.cpp:[0-9]+:[0-9]+:\ndisk gone");
    // The child wrote this file before it exited. On stderr the message follows on a second line,
    // while in the log it shares a line with the place.
    auto lines = lines_of(log());
    ASSERT_EQ(lines.size(), 1u) << "installed twice, logged once";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        lines[0], m, std::regex(R"(\S+Z \[wrenlo\] PANIC at (\S+):(\d+):(\d+): disk gone)")))
        << lines[0];
    // The place is that of the panic() call in this file, not one inside the logger. Only the end
    // is compared because the leading path depends on the build.
    EXPECT_TRUE(m[1].str().ends_with("applog_test.cpp")) << m[1];
}

// Thrown values have no source position, so the place is a fixed text with zeros. Text payloads
// are logged; for other types, such as 42, a placeholder is used.
TEST_F(AppLog, UncaughtExceptionsArePanics) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    static const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("bad state"); }, "bad state"},
        {"text", [] { throw std::string("owned text"); }, "owned text"},
        {"number", [] { throw 42; }, "<non-string panic payload>"},
    };
    for (const auto& c : cases) {
        // The cases share one log file, and each expects exactly one line in it.
        fs::remove(log());
        EXPECT_EXIT(
            {
                applog::install_panic_hook();
                std::thread(c.body).join();
            },
            ::testing::ExitedWithCode(101), "")
            << c.name;
        auto lines = lines_of(log());
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_THAT(lines[0],
                    testing::EndsWith(std::string("[wrenlo] PANIC at <uncaught exception>:0:0: ") +
                                      c.message))
            << c.name;
    }
}

// Exit code and stderr text do not depend on the hook, but the log entry does. Earlier tests
// installed the hook only in their child processes, so it is not active in this one.
TEST_F(AppLog, PanicBeforeTheHookOnlyReachesStderr) {
    EXPECT_EXIT(applog::panic("early"), ::testing::ExitedWithCode(101), "early");
    EXPECT_FALSE(fs::exists(log()));
}

} // namespace
