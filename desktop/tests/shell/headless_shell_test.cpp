// Headless shell: exit requests through the run-event callback, records, deep links.
#include "desktop/shell/headless_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace {

using shell::HeadlessShell;
using shell::RunEvent;
using shell::RunEventKind;

TEST(HeadlessShell, ExitCanBePreventedThenHappens) {
    HeadlessShell app({});
    std::vector<std::pair<RunEventKind, int>> seen;
    int refusals = 1;
    app.request_exit(3);
    const int code = app.run([&](shell::Shell& s, RunEvent& event) {
        seen.emplace_back(event.kind(), event.exit_code());
        if (event.kind() == RunEventKind::exit_requested && refusals-- > 0) {
            event.prevent_exit();
            s.request_exit(0);
        }
    });
    EXPECT_EQ(code, 0);
    const std::vector<std::pair<RunEventKind, int>> expected = {
        {RunEventKind::exit_requested, 3}, {RunEventKind::exit_requested, 0}, {RunEventKind::exit, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(app.restart_requested());
}

TEST(HeadlessShell, RestartEndsTheLoop) {
    HeadlessShell app({});
    app.request_restart();
    EXPECT_EQ(app.run([](shell::Shell&, RunEvent&) {}), 0);
    EXPECT_TRUE(app.restart_requested());
}

TEST(HeadlessShell, RecordsWhatItIsAsked) {
    HeadlessShell app({.resource_dir = "/opt/wrenlo", .windows = {"main"}});
    app.emit("close-requested-during-analysis", nullptr);
    app.emit("wrenlo://data-changed", nlohmann::json{{"gen", 4}});
    app.show_main_window();
    ASSERT_EQ(app.emitted().size(), 2u);
    EXPECT_EQ(app.emitted()[0].event, "close-requested-during-analysis");
    EXPECT_EQ(app.emitted()[0].payload, "null");
    EXPECT_EQ(app.emitted()[1].payload, R"({"gen":4})");
    EXPECT_EQ(app.main_window_shows(), 1);
    EXPECT_TRUE(app.has_window("main"));
    EXPECT_FALSE(app.has_window("reference"));
    EXPECT_EQ(app.resource_dir(), std::filesystem::path("/opt/wrenlo"));
    EXPECT_EQ(HeadlessShell({}).resource_dir(), std::nullopt);
}

TEST(HeadlessShell, DeepLinks) {
    HeadlessShell app({.args = {"--background", "wrenlo://open?ids=a", "wrenlo:", "other://x",
                                "wrenlox://y", "wrenlo://home"},
                       .schemes = {"wrenlo"}});
    EXPECT_EQ(app.launch_deep_links(),
              (std::vector<std::string>{"wrenlo://open?ids=a", "wrenlo:", "wrenlo://home"}));
    EXPECT_FALSE(app.deliver_deep_link({"wrenlo://home"})) << "no handler yet";
    std::vector<std::string> got;
    app.on_deep_link([&](const std::vector<std::string>& urls) { got = urls; });
    EXPECT_TRUE(app.deliver_deep_link({"wrenlo://home"}));
    EXPECT_EQ(got, std::vector<std::string>{"wrenlo://home"});
    auto registered = app.register_deep_link_schemes();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code, Errc::unsupported);
}

} // namespace
