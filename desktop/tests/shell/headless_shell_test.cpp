// Headless shell: exit requests through the run-event callback, records, deep links.
#include "desktop/shell/headless_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace {

using shell::HeadlessShell;
using shell::RunEvent;
using shell::RunEventKind;

// The expected events trace the whole exchange: code 3 is asked for and refused, code 0 is asked
// for and let through, and the final exit event carries 0, which run returns.
TEST(HeadlessShell, ExitCanBePreventedThenHappens) {
    HeadlessShell app({});
    std::vector<std::pair<RunEventKind, int>> seen;
    int refusals = 1;
    // Asked for before the loop runs, so the shell has to hold the request and its code until run
    // can report it.
    app.request_exit(3);
    const int code = app.run([&](shell::Shell& s, RunEvent& event) {
        seen.emplace_back(event.kind(), event.exit_code());
        // The kind is tested first, so the final exit event leaves the counter alone. The first
        // request sees 1 and is refused; the second sees 0 and passes.
        if (event.kind() == RunEventKind::exit_requested && refusals-- > 0) {
            event.prevent_exit();
            // A refused exit is dropped, so the callback asks again from inside the loop, and this
            // code replaces the 3.
            s.request_exit(0);
        }
    });
    EXPECT_EQ(code, 0);
    const std::vector<std::pair<RunEventKind, int>> expected = {{RunEventKind::exit_requested, 3},
                                                                {RunEventKind::exit_requested, 0},
                                                                {RunEventKind::exit, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(app.restart_requested());
}

TEST(HeadlessShell, RestartEndsTheLoop) {
    HeadlessShell app({});
    // The callback does nothing, so the restart request alone has to end the loop, with code 0.
    app.request_restart();
    EXPECT_EQ(app.run([](shell::Shell&, RunEvent&) {}), 0);
    EXPECT_TRUE(app.restart_requested());
}

TEST(HeadlessShell, RecordsWhatItIsAsked) {
    HeadlessShell app({.resource_dir = "/opt/wrenlo", .windows = {"main"}});
    app.emit("close-requested-during-analysis", nullptr);
    app.emit("wrenlo://data-changed", nlohmann::json{{"gen", 4}});
    ASSERT_EQ(app.emitted().size(), 2u);
    EXPECT_EQ(app.emitted()[0].event, "close-requested-during-analysis");
    // Payloads are kept as serialised text: a null pointer becomes the four letters null, and an
    // object becomes compact JSON.
    EXPECT_EQ(app.emitted()[0].payload, "null");
    EXPECT_EQ(app.emitted()[1].payload, R"({"gen":4})");
    EXPECT_TRUE(app.has_window("main"));
    EXPECT_FALSE(app.has_window("reference"));
    EXPECT_EQ(app.resource_dir(), std::filesystem::path("/opt/wrenlo"));
    // An unset folder reads as no value, not as an empty path.
    EXPECT_EQ(HeadlessShell({}).resource_dir(), std::nullopt);
}

TEST(HeadlessShell, DeepLinks) {
    HeadlessShell app({.args = {"--background", "wrenlo://open?ids=a", "wrenlo:", "other://x",
                                "wrenlox://y", "wrenlo://home"},
                       .schemes = {"wrenlo"}});
    // The whole scheme name must match: "wrenlox" is refused although it begins with "wrenlo",
    // while "wrenlo:" passes without slashes. Accepted links keep their argument order.
    EXPECT_EQ(app.launch_deep_links(),
              (std::vector<std::string>{"wrenlo://open?ids=a", "wrenlo:", "wrenlo://home"}));
    EXPECT_FALSE(app.deliver_deep_link({"wrenlo://home"})) << "no handler yet";
    std::vector<std::string> got;
    app.on_deep_link([&](const std::vector<std::string>& urls) { got = urls; });
    EXPECT_TRUE(app.deliver_deep_link({"wrenlo://home"}));
    EXPECT_EQ(got, std::vector<std::string>{"wrenlo://home"});
    auto registered = app.register_deep_link_schemes();
    // The headless shell cannot register schemes with a system, so the call reports an error
    // instead of pretending success.
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code, Errc::unsupported);
}

TEST(HeadlessShell, AnAddedSchemeCountsFromThenOn) {
    HeadlessShell app({.args = {"wrenlo://home", "adobe+ab://adobeid/x?code=1"}, .schemes = {"wrenlo"}});
    EXPECT_EQ(app.launch_deep_links(), (std::vector<std::string>{"wrenlo://home"}));
    // Adding a scheme twice, or one given at construction, leaves a single entry in its first
    // position.
    app.add_deep_link_scheme("adobe+ab");
    app.add_deep_link_scheme("adobe+ab");
    app.add_deep_link_scheme("wrenlo");
    EXPECT_EQ(app.deep_link_schemes(), (std::vector<std::string>{"wrenlo", "adobe+ab"}));
    // The arguments are filtered again on this call, so a link present since the start appears
    // once its scheme is known.
    EXPECT_EQ(app.launch_deep_links(),
              (std::vector<std::string>{"wrenlo://home", "adobe+ab://adobeid/x?code=1"}));
}

TEST(HeadlessShell, WindowsAnswerFromTheirStateAndRecordOperations) {
    HeadlessShell app({.windows = {"main"}});
    EXPECT_EQ(app.window("reference"), nullptr);
    auto main = app.headless_window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(app.window("main")->label(), "main");
    // This is a copy: the edits below reach the window through set_state, which is not recorded as
    // an operation.
    auto state = main->state();
    state.scale_factor.reset();
    state.minimized = true;
    main->set_state(state);
    EXPECT_FALSE(main->scale_factor()) << "an absent value is a failing query";
    EXPECT_EQ(main->is_minimized(), true);
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_size({800, 600.5});
    EXPECT_EQ(main->operations(),
              (std::vector<std::string>{"unminimize", "show", "set_size 800x600.5"}));
    // Operations also change the state they are recorded against: unminimize clears the flag set
    // above.
    EXPECT_FALSE(main->state().minimized);
    EXPECT_TRUE(main->state().visible);

    shell::WindowEvent close(shell::WindowEventKind::close_requested);
    EXPECT_FALSE(main->deliver(close)) << "no handler yet";
    main->on_event([](shell::WindowEvent& event) { event.prevent_close(); });
    EXPECT_TRUE(main->deliver(close));
    // The handler gets the event by reference, so its refusal can be read from the caller's own
    // object.
    EXPECT_TRUE(close.close_prevented());
}

TEST(HeadlessShell, CommandsReachTheHandlerOrAreNotFound) {
    HeadlessShell app({});
    std::vector<shell::CommandAnswer> answers;
    // Each invoke gets a copy of this callback, but the copies share one vector, so the answers
    // stay in call order.
    auto keep = [&](shell::CommandAnswer answer) { answers.push_back(std::move(answer)); };
    app.invoke("get_version", nlohmann::json::object(), keep);
    app.on_command(
        [](std::string_view name, const nlohmann::json& args, shell::CommandReply reply) {
            // Returning false without replying leaves the answer to the shell, which sends the
            // "not found" error through the same callback.
            if (name != "echo") return false;
            reply(args);
            return true;
        });
    app.invoke("echo", {{"a", 1}}, keep);
    app.invoke("other", nlohmann::json::object(), keep);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], std::unexpected(std::string("Command get_version not found")));
    EXPECT_EQ(answers[1], (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(answers[2], std::unexpected(std::string("Command other not found")));
}

TEST(HeadlessShell, LaunchArgumentsStartWithTheProgram) {
    std::vector<std::pair<std::string, std::string>> sunk;
    HeadlessShell app({.args = {"--background"},
                       .program = "/opt/wrenlo/wrenlo",
                       .config_dir = "/home/u/.local/share/io.vuda.Wrenlo",
                       .page_event_sink = [&](std::string_view event, const std::string& payload) {
                           sunk.emplace_back(event, payload);
                       }});
    EXPECT_EQ(app.launch_arguments(),
              (std::vector<std::string>{"/opt/wrenlo/wrenlo", "--background"}));
    EXPECT_EQ(app.config_dir(), std::filesystem::path("/home/u/.local/share/io.vuda.Wrenlo"));
    app.emit("wrenlo://open-home", nlohmann::json{{"origin", "havrel"}, {"bad", "\xff"}});
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0].first, "wrenlo://open-home");
    // The lone byte ff becomes the replacement character, bytes ef bf bd, where the JSON library's
    // default would throw. Its objects sort their keys, so "bad" comes before "origin".
    EXPECT_EQ(sunk[0].second, "{\"bad\":\"\xef\xbf\xbd\",\"origin\":\"havrel\"}")
        << "invalid UTF-8 is replaced";
}

} // namespace
