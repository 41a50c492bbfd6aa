// Lightroom process control over a scripted host: the launch wait, restart, activation, and the
// routes POST /lightroom/wake and /lightroom/launch through the route table.
#include "desktop/lightroom/process_control.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/page/desktop_commands.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/support/fake_lightroom_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

// Named after the file: the test files of a folder may be compiled together.
namespace process_control_tests {

using testing_support::FakeLightroomHost;
using json = nlohmann::json;

// Every test logs: the log goes to the run's temporary home from the first line on.
[[maybe_unused]] const std::filesystem::path& home = server_tests::test_home();

// Compared verbatim with the error message, with the detail field of the route's JSON and with the
// text after "failed: " in the log, so a change of wording in the launcher has to be repeated
// here.
const std::string NOT_FOUND = "Lightroom Classic's executable was not found";
// The 8 s matches the full wait checked below: 32 sleeps of 250 ms.
const std::string NO_PROCESS =
    "the launch was accepted but no Lightroom Classic process appeared within 8 s";

/// The router over a state whose Lightroom host is `host` (the system's when null).
server::Router router_with(std::shared_ptr<FakeLightroomHost> host) {
    // The options of an ordinary test state are kept and just the host is swapped, then a fresh
    // ServerState is built from them. The caller keeps its own shared_ptr to the fake and can read
    // the recorded calls after the request.
    auto state = server_tests::test_state();
    server::ServerOptions options = state.options();
    options.lightroom_host = std::move(host);
    return server::build_router(server::ServerState(options));
}

json post(const server::Router& router, const std::string& path) {
    // Sends the valid token. A launch that fails is also expected with status 200, with ok false
    // in the body, so callers tell the outcomes apart by the JSON and not by the status.
    auto response =
        server_tests::call(router, "POST", path, {{"authorization", server_tests::bearer()}});
    EXPECT_EQ(response.status, 200) << response.body;
    return json::parse(response.body);
}

TEST(LaunchLightroom, WaitsForTheProcessToShow) {
    // Shows on the third probe.
    FakeLightroomHost host;
    host.executable = "/opt/lr/Lightroom.exe";
    // One answer per probe. An undetermined probe (nullopt) counts as not shown yet: the wait goes
    // on after it just as after false.
    host.probes = {false, std::nullopt, true};
    ASSERT_TRUE(server::launch_lightroom(host, std::nullopt));
    // The first probe follows the launch directly; a sleep comes before each later one, so three
    // probes cost two sleeps, 500 ms in all.
    EXPECT_EQ(host.calls(),
              (std::vector<std::string>{"find_executable", "launch /opt/lr/Lightroom.exe", "probe",
                                        "sleep 250", "probe", "sleep 250", "probe"}));

    // Never shows: polls every 250 ms until more than 7 whole seconds have passed.
    FakeLightroomHost silent;
    silent.executable = "/opt/lr/Lightroom.exe";
    auto failed = server::launch_lightroom(silent, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, NO_PROCESS);
    // At 7750 ms the elapsed time is still 7 whole seconds, so one more sleep is taken; at 8000 ms
    // it is 8 and the wait ends.
    EXPECT_EQ(silent.slept(), std::chrono::milliseconds(8000));
    // One probe at 0 ms plus one after each of the 32 sleeps.
    EXPECT_EQ(silent.count("probe"), 33);
    EXPECT_NE(server_tests::log_text().find("[open-in-lr] launch: " + NO_PROCESS),
              std::string::npos);
}

TEST(LaunchLightroom, RefusesBeforeStarting) {
    struct Case {
        const char* name;
        std::optional<std::string> catalog;
        std::optional<std::filesystem::path> exe;
        std::optional<std::string> launch_error;
        std::string message;
    };
    // A catalog is refused even though the executable is there. For a failed start, the launcher
    // puts the path before the system's error text; restart_lr, tested below, passes that text on
    // without the path.
    const Case cases[] = {
        {"a catalog", "/cat/My.lrcat", "/opt/lr/Lightroom.exe", std::nullopt,
         "a catalog is opened through /catalog/open on Windows"},
        {"no executable", std::nullopt, std::nullopt, std::nullopt, NOT_FOUND},
        {"the start fails", std::nullopt, "/opt/lr/Lightroom.exe", "Permission denied",
         "/opt/lr/Lightroom.exe: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLightroomHost host;
        host.executable = c.exe;
        host.launch_error = c.launch_error;
        auto launched = server::launch_lightroom(host, c.catalog);
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error().message, c.message);
        // No refusal enters the wait, not even the third case, where a launch was attempted and
        // failed.
        EXPECT_EQ(host.count("probe"), 0);
    }
    // The catalog is written into the log in quoted form.
    FakeLightroomHost host;
    (void)server::launch_lightroom(host, "/cat/a \"b\"\n.lrcat");
    // The attempt is logged although it is refused. Quotes become \" and the line break becomes
    // the two characters \n, so a catalog name cannot split the log entry over two lines.
    EXPECT_NE(
        server_tests::log_text().find(
            "[open-in-lr] launch: Lightroom Classic, catalog Some(\"/cat/a \\\"b\\\"\\n.lrcat\")"),
        std::string::npos);
}

TEST(RestartLightroom, EndsWaitsAndStartsAgain) {
    // Gone after two passes.
    FakeLightroomHost host;
    host.executable = "/opt/lr/Lightroom.exe";
    // One answer per pass, so the third pass sees the process gone.
    host.running_answers = {true, true, false};
    ASSERT_TRUE(server::restart_lr(host));
    // A sleep comes before each running check, which gives the quit 500 ms to take effect. Unlike
    // launch_lightroom, the restart does not probe after the launch: it succeeds as soon as the
    // start is accepted.
    EXPECT_EQ(host.calls(),
              (std::vector<std::string>{"force_quit", "sleep 500", "running", "sleep 500",
                                        "running", "sleep 500", "running", "find_executable",
                                        "launch /opt/lr/Lightroom.exe"}));

    // Never ends: 20 passes, then started all the same.
    FakeLightroomHost stubborn;
    stubborn.executable = "/opt/lr/Lightroom.exe";
    // The last scripted answer repeats, so this single true keeps the process running for good.
    stubborn.running_answers = {true};
    ASSERT_TRUE(server::restart_lr(stubborn));
    // 20 passes of 500 ms bound the wait at 10 s.
    EXPECT_EQ(stubborn.count("running"), 20);
    // The count goes by the operation's name; the recorded entry also carries the path.
    EXPECT_EQ(stubborn.count("launch"), 1);

    FakeLightroomHost missing;
    EXPECT_EQ(server::restart_lr(missing).error().message, NOT_FOUND);
    FakeLightroomHost refused;
    refused.executable = "/opt/lr/Lightroom.exe";
    refused.launch_error = "No such file or directory";
    EXPECT_EQ(server::restart_lr(refused).error().message, "No such file or directory");
}

TEST(RestartLightroom, AnswersThePageThroughTheDispatcher) {
    auto host = std::make_shared<FakeLightroomHost>();
    host->executable = "/opt/lr/Lightroom.exe";
    server::ServerOptions options;
    options.lightroom_host = host;
    server::ServerState state(options);
    shell::HeadlessShell app({});
    std::mutex mutex;
    std::vector<shell::CommandAnswer> got;
    server::install(app, state);
    // The answer may arrive on another thread, so the callback and the checks share the mutex, and
    // the test polls until an answer is there.
    app.invoke("restart_lr", json::object(), [&](shell::CommandAnswer answer) {
        std::lock_guard lock(mutex);
        got.push_back(std::move(answer));
    });
    ASSERT_TRUE(testing_support::wait_until([&] {
        std::lock_guard lock(mutex);
        return !got.empty();
    }));
    std::lock_guard lock(mutex);
    // Success is answered with JSON null, not with an object holding ok.
    EXPECT_EQ(got[0], shell::CommandAnswer(json(nullptr)));
    EXPECT_EQ(host->count("launch"), 1);
}

TEST(LightroomRoutes, LaunchAnswers) {
    struct Case {
        const char* name;
        // Probe answers: true is running, false is not running, nullopt is undetermined.
        std::deque<std::optional<bool>> probes;
        std::optional<std::filesystem::path> exe;
        // Whether the fake's process appears once it has been launched.
        bool shows;
        json answer;
        std::string log_line; ///< expected in the log, after "[open-in-lr] "
    };
    // An undetermined probe is handled like false: Lightroom is launched, and just the log tells
    // the two apart, as None and Some(false).
    const Case cases[] = {
        {"already running",
         {true},
         "/opt/lr/Lightroom.exe",
         false,
         {{"already_running", true}, {"ok", true}},
         "lightroom/launch: Lightroom already running — brought forward"},
        {"started and shown",
         {false},
         "/opt/lr/Lightroom.exe",
         true,
         {{"ok", true}},
         "lightroom/launch: Lightroom not running (probe Some(false)) — launching without a "
         "catalog"},
        {"undetermined probe",
         {std::nullopt},
         "/opt/lr/Lightroom.exe",
         true,
         {{"ok", true}},
         "lightroom/launch: Lightroom not running (probe None) — launching without a catalog"},
        {"never shows",
         {false},
         "/opt/lr/Lightroom.exe",
         false,
         {{"ok", false}, {"error", "lr_launch_failed"}, {"detail", NO_PROCESS}},
         "lightroom/launch: failed: " + NO_PROCESS},
        {"no executable",
         {false},
         std::nullopt,
         false,
         {{"ok", false}, {"error", "lr_launch_failed"}, {"detail", NOT_FOUND}},
         "lightroom/launch: failed: " + NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<FakeLightroomHost>();
        host->probes = c.probes;
        // The activation asks running before it acts, so this answer must agree with the first
        // probe: {true} gives true, while {false} and {nullopt} both give false. The probe list
        // must not be empty.
        host->running_answers = {c.probes.front() == std::optional<bool>(true)};
        host->executable = c.exe;
        host->shows_after_launch = c.shows;
        // The log grows across cases and tests. Taking its length before the request limits the
        // search to what this request wrote, so a line from an earlier case cannot match.
        const auto before = server_tests::log_text().size();
        EXPECT_EQ(post(router_with(host), "/lightroom/launch"), c.answer);
        EXPECT_NE(server_tests::log_text().substr(before).find("[open-in-lr] " + c.log_line),
                  std::string::npos);
        if (c.answer.contains("already_running")) {
            // The activation runs on its own thread and may come after the response, hence the
            // polling.
            EXPECT_TRUE(testing_support::wait_until([&] { return host->count("activate") == 1; }));
            EXPECT_EQ(host->count("launch"), 0) << "no second copy";
        }
    }
}

TEST(LightroomRoutes, LaunchOnThisSystemFindsNoExecutable) {
    // With a null host the system's own is used, so the expected answer holds on a machine where
    // Lightroom is neither running nor installed.
    EXPECT_EQ(post(router_with(nullptr), "/lightroom/launch"),
              (json{{"ok", false}, {"error", "lr_launch_failed"}, {"detail", NOT_FOUND}}));
}

TEST(LightroomRoutes, WakeBringsARunningLightroomForward) {
    const auto before = server_tests::log_text().size();
    auto idle = std::make_shared<FakeLightroomHost>();
    // Wake answers ok whether or not Lightroom is running; the response does not tell if anything
    // was brought forward.
    EXPECT_EQ(post(router_with(idle), "/lightroom/wake"), (json{{"ok", true}}));
    EXPECT_NE(
        server_tests::log_text().substr(before).find(
            "Lightroom plugin: the user asked to reconnect — bringing Lightroom to the front"),
        std::string::npos);
    // Not running: the activation thread asks once and does nothing more.
    ASSERT_TRUE(testing_support::wait_until([&] { return idle->count("running") == 1; }));
    EXPECT_EQ(idle->count("activate"), 0);

    auto running = std::make_shared<FakeLightroomHost>();
    // With running true the same thread goes on to activate, once.
    running->running_answers = {true};
    EXPECT_EQ(post(router_with(running), "/lightroom/wake"), (json{{"ok", true}}));
    EXPECT_TRUE(testing_support::wait_until([&] { return running->count("activate") == 1; }));
}

TEST(LightroomRoutes, NeedTheToken) {
    auto host = std::make_shared<FakeLightroomHost>();
    const auto router = router_with(host);
    for (const char* path : {"/lightroom/wake", "/lightroom/launch"}) {
        SCOPED_TRACE(path);
        // A missing token and a wrong one give the same 401.
        EXPECT_EQ(server_tests::call_without_token(router, "POST", path).status, 401);
        EXPECT_EQ(
            server_tests::call(router, "POST", path, {{"authorization", "Bearer wrong"}}).status,
            401);
    }
    // Both routes turn the request away before touching the host: not even a probe is recorded.
    EXPECT_TRUE(host->calls().empty());
}

} // namespace process_control_tests
