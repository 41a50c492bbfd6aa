// Deep links at launch (after the delay) and while running (at once).
#include "desktop/server/deep_link_tasks.hpp"

#include "desktop/lrcloud/oauth.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace server;
using namespace std::chrono_literals;

// Passes links through the launch task and the installed run-time handler, using a headless shell,
// and reads the outcome from the created state's event receiver and from the log. page_events_now
// drains the receiver until 50 ms pass without an event, so comparing its whole list also shows
// that no extra event was sent.
class DeepLinkTasks : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }
    server_tests::MigratedDb db;
    // Initialised from db, so it has to stay declared after it.
    CreatedState created = db.create();

    std::vector<std::string> page_events_now() {
        std::vector<std::string> out;
        while (true) {
            auto got = created.events.recv_for(50ms);
            if (!got.value) return out;
            auto [name, payload] = page_event(*got.value);
            out.push_back(name + " " + payload.dump());
        }
    }
};

TEST_F(DeepLinkTasks, LaunchLinksWaitThenGoInOrder) {
    shell::HeadlessShell app({.windows = {"main"}});
    // Taken before the call, which runs on this thread, so the delay is part of the measured time.
    // Only a lower bound is checked, and a slow machine cannot break it.
    const auto start = std::chrono::steady_clock::now();
    run_deep_link_launch_task(app, created.state,
                              {"wrenlo://open?ids=A,B&focus=B", "wrenlo://home/x", "wrenlo://home"},
                              100ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // The middle link yields no event and does not stop the one after it.
    EXPECT_EQ(page_events_now(),
              (std::vector<std::string>{
                  R"(wrenlo://open-in-wrenlo {"focus":"B","lrIds":["A","B"],"origin":"havrel"})",
                  R"(wrenlo://open-home {"origin":"havrel"})"}));
    EXPECT_NE(server_tests::log_text().find("deep link ignored: wrenlo://home/x"),
              std::string::npos);
}

TEST_F(DeepLinkTasks, RunTimeLinksAreHandledAtOnce) {
    shell::HeadlessShell shell({{}, {}, {"wrenlo"}, {"main"}});
    install_deep_link_handler(shell, created.state);
    // The background link is delivered too but sends the page nothing, so only the open link
    // appears below.
    ASSERT_TRUE(shell.deliver_deep_link({"wrenlo://background", "wrenlo://open?ids=Z"}));
    EXPECT_EQ(page_events_now(),
              (std::vector<std::string>{
                  R"(wrenlo://open-in-wrenlo {"focus":null,"lrIds":["Z"],"origin":"havrel"})"}));
}

TEST_F(DeepLinkTasks, TheCloudSignInTakesItsRedirectFirst) {
    shell::HeadlessShell app({.windows = {"main"}});
    // Sign-in has to begin before the links are handled, because the redirect must carry the state
    // value created here.
    auto sign_in = server::begin_auth_with("https://ims.example", "cid", "adobe+x://adobeid/cid");
    const std::string redirect = "adobe+x://adobeid/cid?code=c-1&state=" + sign_in.wait.state();
    run_deep_link_launch_task(app, created.state, {redirect, "wrenlo://open?ids=Z", redirect}, 0ms);
    auto code = sign_in.wait.wait(5s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "c-1");
    EXPECT_EQ(page_events_now(),
              (std::vector<std::string>{
                  R"(wrenlo://open-in-wrenlo {"focus":null,"lrIds":["Z"],"origin":"havrel"})"}));
    // Delivered once: the repeat is an ordinary (unknown) deep link.
    const auto log = server_tests::log_text();
    // Equal first and last positions mean a single occurrence, but they are also equal when the
    // text is missing; the next check rules that out.
    EXPECT_EQ(log.find("deep link ignored: " + redirect), log.rfind("deep link ignored: " + redirect));
    EXPECT_NE(log.find("deep link ignored: " + redirect), std::string::npos);
}

} // namespace
