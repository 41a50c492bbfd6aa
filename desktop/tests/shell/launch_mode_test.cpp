// Launch presentation: background starts, second starts, the deferred maximisation, the
// window-shown line and deep-link notes, checked through the headless window and the log.
#include "desktop/shell/launch_mode.hpp"

#include "core/applog/applog.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/shell/headless_shell.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using shell::HeadlessShell;
using Operations = std::vector<std::string>;

const Operations brought_forward = {"unminimize", "show", "set_focus"};
// A waiting maximise runs after show and before set_focus, so the position in this list matters.
const Operations brought_forward_maximized = {"unminimize", "show", "maximize", "set_focus"};

// Just the fixed beginning, because the milliseconds that follow differ from run to run.
constexpr std::string_view shown_line = "launch: window shown at ";
constexpr std::string_view background_line =
    "[wrenlo] launch: in the background (launch argument) — the window waits for a person to ask\n";
constexpr std::string_view second_background_line =
    "[wrenlo] launch: a second background launch — nothing to show\n";

// Counts occurrences by searching again one character after each hit, so overlapping matches count
// too: "aa" occurs twice in "aaa".
std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Gives each test its own home and state folders and a fresh launch state. That state is
// process-wide, so it is reset on both sides of a test to keep one test's phase or pending
// maximise out of the next.
class LaunchMode : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string())
            .set("XDG_STATE_HOME", (home_.path() / "state").string());
        launch_mode::reset_for_tests();
    }
    void TearDown() override { launch_mode::reset_for_tests(); }

    /// A shell started with `args` (after the program path) and a main window.
    static HeadlessShell started_with(std::vector<std::string> args) {
        return HeadlessShell({.args = std::move(args),
                              .schemes = {"wrenlo"},
                              .windows = {"main"},
                              .program = "/usr/bin/wrenlo"});
    }

    // The app must have a window labelled "main"; the test with only a "reference" window looks
    // that one up itself.
    static Operations main_operations(const HeadlessShell& app) {
        return app.headless_window("main")->operations();
    }

    // Copies the state under its mutex, so a check reads one consistent snapshot and holds no lock
    // while it compares.
    static launch_mode::State state() {
        std::lock_guard lock(launch_mode::STATE.mutex);
        return launch_mode::STATE.state;
    }

    /// The log written since the previous call.
    std::string new_log() {
        std::ifstream in(*applog::log_path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        // substr throws when the start lies past the end, so the offset is capped. If 120 bytes
        // had been read and the log now holds 80, the result is empty and the offset becomes 80.
        std::string fresh = all.substr(std::min(read_, all.size()));
        read_ = all.size();
        return fresh;
    }

private:
    // Declared before env_ and so destroyed after it: the folder outlasts the settings that point
    // into it.
    testing_support::TempDir home_;
    testing_support::ScopedEnv env_;
    std::size_t read_ = 0;
};

TEST_F(LaunchMode, BackgroundRequests) {
    struct Case {
        const char* text;
        bool background;
    };
    // The flag must match exactly, with no other case, spaces or value. The URL form ignores case
    // and allows a bare trailing slash, but a further path such as "/x" makes it an ordinary link.
    static const Case cases[] = {
        {"--background", true},
        {"wrenlo://background", true},
        {"wrenlo://background/", true},
        {"WRENLO://Background", true},
        {"wrenlo://background/x", false},
        {"--Background", false},
        {"--BACKGROUND", false},
        {" --background", false},
        {"--background ", false},
        {"--background=1", false},
        {"-background", false},
        {"background", false},
        {"wrenlo://home", false},
        {"wrenlo://open?ids=a", false},
        {"other://background", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launch_mode::is_background_request(c.text), c.background) << c.text;
}

TEST_F(LaunchMode, LaunchArgumentsDecideThePresentation) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    static const Case cases[] = {
        {{}, false},
        {{"--background"}, true},
        {{"wrenlo://background"}, true},
        {{"--verbose", "--background"}, true},
        {{"wrenlo://background/x"}, false},
        {{"--BACKGROUND"}, false},
        {{"wrenlo://home"}, false},
    };
    for (const Case& c : cases) {
        // back() on an empty vector is undefined, so the case without arguments gets a label of
        // its own.
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        // SetUp runs once for the whole table. Without this reset the second case would start in
        // the presented phase and fail the undecided check.
        launch_mode::reset_for_tests();
        HeadlessShell app = started_with(c.args);
        EXPECT_EQ(state().phase, launch_mode::Phase::undecided) << what;

        launch_mode::present_at_launch(app);

        const std::string log = new_log();
        // A background start also ends in the presented phase; ui_shown is what tells a hidden
        // launch from a visible one.
        EXPECT_EQ(state().phase, launch_mode::Phase::presented) << what;
        EXPECT_EQ(launch_mode::ui_shown(), !c.hidden) << what;
        EXPECT_EQ(main_operations(app), c.hidden ? Operations{} : brought_forward) << what;
        EXPECT_EQ(count(log, background_line), c.hidden ? 1u : 0u) << what;
        EXPECT_EQ(count(log, shown_line), c.hidden ? 0u : 1u) << what;
    }
}

TEST_F(LaunchMode, SecondLaunchesAfterABackgroundStart) {
    HeadlessShell app = started_with({"--background"});
    launch_mode::present_at_launch(app);
    // This read also moves the log offset on, so the counts below cover just what the second
    // launches write.
    EXPECT_EQ(count(new_log(), background_line), 1u);

    // The argument list of a second launch starts with the program path, as launch_arguments does.
    launch_mode::on_second_launch(app, {"/usr/bin/wrenlo", "wrenlo://background"});
    std::string log = new_log();
    EXPECT_EQ(count(log, second_background_line), 1u);
    EXPECT_EQ(count(log, shown_line), 0u);
    EXPECT_TRUE(main_operations(app).empty());
    EXPECT_FALSE(launch_mode::ui_shown());

    // A plain second start brings the hidden window forward; later ones do again, silently.
    launch_mode::on_second_launch(app, {"/usr/bin/wrenlo"});
    // The extra path means this is no background request, so it brings the window forward as a
    // plain start does.
    launch_mode::on_second_launch(app, {"/usr/bin/wrenlo", "wrenlo://background/x"});
    log = new_log();
    EXPECT_EQ(count(log, shown_line), 1u);
    EXPECT_EQ(count(log, second_background_line), 0u);
    Operations twice = brought_forward;
    twice.insert(twice.end(), brought_forward.begin(), brought_forward.end());
    // Two launches give six operations, the same three twice, although the log gained a single
    // shown line.
    EXPECT_EQ(main_operations(app), twice);
    EXPECT_TRUE(launch_mode::ui_shown());
}

TEST_F(LaunchMode, MaximiseBeforeTheFirstShowingWaitsForIt) {
    HeadlessShell app = started_with({"--background"});
    auto window = app.headless_window("main");
    // Nothing has been presented yet, so the request is remembered and the window is left
    // untouched.
    launch_mode::maximize_or_defer(*window);
    EXPECT_TRUE(window->operations().empty());
    EXPECT_TRUE(state().maximize_pending);

    // A background presentation shows nothing, so it must not use up the waiting maximise.
    launch_mode::present_at_launch(app);
    EXPECT_TRUE(window->operations().empty());
    EXPECT_TRUE(state().maximize_pending);

    // The first real showing takes the pending request: maximize appears between show and
    // set_focus, and the flag is cleared.
    launch_mode::on_second_launch(app, {"/usr/bin/wrenlo"});
    EXPECT_EQ(window->operations(), brought_forward_maximized);
    EXPECT_FALSE(state().maximize_pending);
    EXPECT_TRUE(window->state().maximized);

    // Consumed: the next showing does not maximise again.
    launch_mode::show_main_window(app);
    Operations expected = brought_forward_maximized;
    expected.insert(expected.end(), brought_forward.begin(), brought_forward.end());
    EXPECT_EQ(window->operations(), expected);
}

TEST_F(LaunchMode, MaximiseOnceShownIsImmediate) {
    HeadlessShell app = started_with({});
    launch_mode::present_at_launch(app);
    auto window = app.headless_window("main");
    launch_mode::maximize_or_defer(*window);
    // Here maximize comes last, after set_focus, because the showing had finished before the
    // request came.
    Operations expected = brought_forward;
    expected.emplace_back("maximize");
    EXPECT_EQ(window->operations(), expected);
    EXPECT_FALSE(state().maximize_pending);
}

TEST_F(LaunchMode, WindowShownLineIsWrittenOnceAcrossThreads) {
    HeadlessShell app = started_with({});
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&app] { launch_mode::show_main_window(app); });
    // The threads hold a reference to app, so they must be joined before it goes away and before
    // the log is read.
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(count(new_log(), shown_line), 1u);
    const Operations operations = main_operations(app);
    // Eight calls of three operations make 24. Threads may interleave them, so totals are checked
    // and not the order.
    EXPECT_EQ(operations.size(), 8u * brought_forward.size());
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "show"), 8);
}

TEST_F(LaunchMode, MissingMainWindowStillCountsAsShown) {
    HeadlessShell app({.windows = {"reference"}});
    // Leaves a maximise pending, to see what a showing does with it when there is no main window.
    launch_mode::maximize_or_defer(*app.headless_window("reference"));
    launch_mode::show_main_window(app);
    EXPECT_TRUE(launch_mode::ui_shown());
    // The request is consumed although no window could take it, and the "reference" window does
    // not receive it instead.
    EXPECT_FALSE(state().maximize_pending);
    EXPECT_EQ(state().phase, launch_mode::Phase::presented);
    EXPECT_TRUE(app.headless_window("reference")->operations().empty());
    // The set-up instant was never written in this test, so the time is exactly 0 and the full
    // line can be compared.
    EXPECT_EQ(count(new_log(), "[wrenlo] launch: window shown at 0 ms after setup\n"), 1u);
}

TEST_F(LaunchMode, DeepLinkNotesOnlyLog) {
    struct Case {
        const char* url;
        const char* line;
    };
    // The note names just the kind of link, "background" or "other", by the same rule as the
    // background requests above: the flag counts, a further path does not.
    static const Case cases[] = {
        {"wrenlo://background", "[wrenlo] launch: URL background at 0 ms after setup\n"},
        {"--background", "[wrenlo] launch: URL background at 0 ms after setup\n"},
        {"wrenlo://open?ids=a", "[wrenlo] launch: URL other at 0 ms after setup\n"},
        {"wrenlo://background/x", "[wrenlo] launch: URL other at 0 ms after setup\n"},
        {"not a link", "[wrenlo] launch: URL other at 0 ms after setup\n"},
    };
    HeadlessShell app = started_with({});
    for (const Case& c : cases) {
        // Before set-up the instant is unset: notes read 0 ms.
        launch_mode::note_url(app, c.url);
        EXPECT_EQ(count(new_log(), c.line), 1u) << c.url;
    }
    // A note must not act on the link: no window operation, nothing shown, and the phase still
    // undecided.
    EXPECT_TRUE(main_operations(app).empty());
    EXPECT_FALSE(launch_mode::ui_shown());
    EXPECT_EQ(state().phase, launch_mode::Phase::undecided);
}

TEST_F(LaunchMode, SetupInstantIsWrittenOnce) {
    EXPECT_EQ(launch_mode::since_setup_ms(), 0u);
    using namespace std::chrono_literals;
    // Lying 1.5 seconds back, this instant guarantees a logged time of at least 1500 ms. A launch
    // that wrote its own instant would log a value near 0 and fail.
    const auto earlier = std::chrono::steady_clock::now() - 1500ms;
    EXPECT_TRUE(launch_mode::SETUP_AT.set_once(earlier));
    // The refused write reports false and leaves the first instant in place.
    EXPECT_FALSE(launch_mode::SETUP_AT.set_once(std::chrono::steady_clock::now()));
    EXPECT_EQ(launch_mode::SETUP_AT.get(), earlier);

    // The launch keeps the instant already written.
    HeadlessShell app = started_with({});
    launch_mode::present_at_launch(app);
    std::smatch match;
    const std::string log = new_log();
    ASSERT_TRUE(std::regex_search(
        log, match, std::regex(R"(\[wrenlo\] launch: window shown at (\d+) ms after setup\n)")));
    const auto logged = std::stoull(match[1]);
    EXPECT_GE(logged, 1500u);
    // Ten minutes is a loose upper bound that leaves room for a slow machine.
    EXPECT_LT(logged, 600000u);
    // The steady clock never runs backwards, so a later reading from the same instant cannot be
    // smaller.
    EXPECT_GE(launch_mode::since_setup_ms(), logged);
}

} // namespace
