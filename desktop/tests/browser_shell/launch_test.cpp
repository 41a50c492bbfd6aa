// The built executable with its browser shell: the page's address on standard output without a
// display, the opener with a private launcher file with one, the background start, the closing
// page, and a second start handing its deep link to the first. Every run has its own HOME and
// XDG folders, no display unless the test gives one, and its process group is killed at the end.
#include "core/config/config.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/support/program_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
namespace fs = std::filesystem;

using program_run::free_port;
using program_run::serving;
using program_run::token_of;
using program_run::Wrenlo;

/// A start of the whole program on a loaded machine (the CI runs tests beside a build).
constexpr std::chrono::milliseconds kStartWait = 90s;

/// How many lines of `text` hold `part`.
std::size_t lines_with(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline still counts: its end is the end of the text, and the next
        // start lies past it and ends the loop.
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(part) != std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

test_http::Answer invoke(std::uint16_t port, const std::string& token, const std::string& cmd) {
    const nlohmann::json body = {
        {"cmd", cmd}, {"args", nlohmann::json::object()}, {"window", "main"}};
    return test_http::fetch(port, "POST", "/shell/invoke", {{"Authorization", "Bearer " + token}},
                            body.dump());
}

bool any_file_named(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // With the error code overloads a folder that cannot be read, or goes away during the walk,
    // does not throw: the iterator becomes the end and the search answers false.
    for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec))
        if (it->path().filename() == name) return true;
    return false;
}

TEST(BrowserLaunch, WithoutDisplayTheAddressBuysTheToken) {
    TempDir home;
    // The port is picked here and handed over in the environment, because the origin has to be
    // known before the program prints anything.
    const auto port = *free_port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    Wrenlo run(home, {"WRENLO_DEV=1", "WRENLO_PORT=" + std::to_string(port)});
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return run.out().find("#launch=") != std::string::npos; }, kStartWait))
        << run.err();
    // The printed address does not prove that the port answers yet, so the trade below waits for
    // that as well.
    ASSERT_TRUE(testing_support::wait_until([&] { return serving(port); }, kStartWait));
    const std::string out = run.out();
    EXPECT_EQ(lines_with(out, origin + "/app/#launch="), 1u) << out;
    // 8 is the length of "#launch=". The code ends at the next blank or line end.
    const auto at = out.find("#launch=") + 8;
    const std::string code = out.substr(at, out.find_first_of(" \n", at) - at);

    const nlohmann::json body = {{"code", code}};
    auto traded =
        test_http::fetch(port, "POST", "/shell/session", {{"Origin", origin}}, body.dump());
    EXPECT_EQ(traded.status, 200);
    EXPECT_EQ(nlohmann::json::parse(traded.body, nullptr, false),
              (nlohmann::json{{"token", token_of(home)}}));
    // The code was spent by the first trade: the same request a second time gets 403 and no token.
    auto again =
        test_http::fetch(port, "POST", "/shell/session", {{"Origin", origin}}, body.dump());
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.body, R"({"error":"launch_code_unknown"})");

    const fs::path entry_file = home / "share/applications/io.vuda.Wrenlo.desktop";
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(entry_file); }));
    const std::string entry = testing_support::read_file(entry_file);
    // The relative path resolves against the working directory, so the test has to run where bin
    // holds the executable.
    EXPECT_NE(entry.find("Exec=" + fs::absolute("bin/wrenlo").string() + " %u"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("x-scheme-handler/wrenlo;"), std::string::npos) << entry;

    // No batch runs: the page's close ends the program.
    EXPECT_EQ(invoke(port, token_of(home), "plugin:window|close").status, 200);
    EXPECT_EQ(run.wait(), 0);
    // Read after the exit, so the log is complete when it is searched for the code and the token.
    const std::string err = run.err();
    EXPECT_EQ(err.find(code), std::string::npos);
    EXPECT_EQ(err.find(token_of(home)), std::string::npos);
    EXPECT_FALSE(any_file_named(home.path(), "window-frame.json"));
}

TEST(BrowserLaunch, WithDisplayTheOpenerGetsOnePrivateFile) {
    TempDir home;
    const auto port = *free_port();
    fs::create_directories(home / "bin");
    fs::create_directories(home / "run");
    const fs::path record = home / "opener.txt";
    // This opener writes the argument count and the first argument to a temporary file and then
    // renames it. The wait below looks for the final name, so it cannot read a half-written
    // record.
    testing_support::write_file(home / "bin/xdg-open",
                                "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > " +
                                    record.string() + ".tmp\nmv " + record.string() + ".tmp " +
                                    record.string() + "\n");
    fs::permissions(home / "bin/xdg-open", fs::perms::owner_all);
    // The home's bin comes first in PATH, so the script above is found before an installed opener.
    Wrenlo run(home, {"WRENLO_DEV=1", "WRENLO_PORT=" + std::to_string(port), "DISPLAY=:97",
                      "XDG_RUNTIME_DIR=" + (home / "run").string(),
                      "PATH=" + (home / "bin").string() + ":/usr/bin:/bin"});
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(record); }, kStartWait))
        << run.err();
    const std::string text = testing_support::read_file(record);
    const auto newline = text.find('\n');
    EXPECT_EQ(text.substr(0, newline), "1");
    // The record is "1", newline, path, newline: with the first newline at 1 the path starts at 2
    // and runs up to the second newline.
    const fs::path file = text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1);
    EXPECT_EQ(file, home / "run/wrenlo/open-wrenlo.html");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits. The page holds a launch code, so neither the file nor its
    // folder may be open to other users.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(testing_support::read_file(file).find("http://127.0.0.1:" + std::to_string(port) +
                                                    "/app/#launch="),
              std::string::npos);
    EXPECT_EQ(run.out().find("#launch="), std::string::npos);
}

TEST(BrowserLaunch, BackgroundStartOpensNothing) {
    TempDir home;
    const auto port = *free_port();
    Wrenlo run(home, {"WRENLO_DEV=1", "WRENLO_PORT=" + std::to_string(port)}, {"--background"});
    ASSERT_TRUE(testing_support::wait_until(
        [&] {
            return run.err().find("launch: in the background (launch argument) — the window waits "
                                  "for a person to ask") != std::string::npos;
        },
        kStartWait))
        << run.err();
    ASSERT_TRUE(testing_support::wait_until([&] { return serving(port); }, kStartWait));
    // Checked after the log line and the answering port, since an absence seen earlier could
    // merely mean that the start had not got that far.
    EXPECT_EQ(run.out().find("#launch="), std::string::npos);
}

TEST(BrowserLaunch, SecondStartHandsItsLinkOver) {
    // Both starts name a free port as the hand-off's (a development switch): the default port
    // belongs to the user's own Wrenlo.
    const auto free = free_port();
    ASSERT_TRUE(free);
    const std::string port = std::to_string(*free);
    const std::vector<std::string> env = {"WRENLO_DEV=1", "WRENLO_PORT=" + port,
                                          "WRENLO_HANDOFF_PORT=" + port};
    TempDir home;
    Wrenlo first(home, env, {}, "first");
    ASSERT_TRUE(testing_support::wait_until([&] { return serving(*free); }, kStartWait))
        << first.err();
    const std::string token = token_of(home);

    // The stream is opened before the second start, and the "retry:" line shows that it is up; an
    // event sent earlier could be missed.
    test_http::Connection stream(*free);
    ASSERT_TRUE(stream.send_all("GET /shell/events?window=main HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " +
                                token + "\r\n\r\n"));
    ASSERT_NE(stream.read_until("retry:").find("retry:"), std::string::npos);

    // Holding the start-up lock proves the second start never waits for it.
    auto lock = config::startup_lock_in(home / "share/io.vuda.Wrenlo", {});
    // The lock object lives to the end of the test, so it is still held while the second start
    // runs and exits.
    ASSERT_TRUE(lock);
    Wrenlo second(home, env, {"wrenlo://open?ids=A,B&focus=B"}, "second");
    EXPECT_EQ(second.wait(testing_support::kGenerousWait), 0) << second.err();
    // The link names the ids before the focus, but the data has its keys in alphabetical order,
    // and it carries an origin that the link does not name. The read stops at the end of the
    // object.
    const std::string text = stream.read_until("\"origin\":\"havrel\"}");
    EXPECT_NE(text.find("event: wrenlo://open-in-wrenlo\ndata: "
                        "{\"focus\":\"B\",\"lrIds\":[\"A\",\"B\"],\"origin\":\"havrel\"}"),
              std::string::npos)
        << text;
}

} // namespace
