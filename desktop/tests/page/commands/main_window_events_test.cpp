// Main-window events on a headless window: close requests during an analysis, the web view
// following the minimised state, frame recording and the focus flag.
#include "desktop/page/main_window_events.hpp"

#include "desktop/app_nap/webview_follows_minimized.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/shell/window_frame.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using server::BatchStatus;
using shell::WindowEvent;
using shell::WindowEventKind;

// Runs the main-window event handler against a headless window and checks what it does to the
// shell, the process-wide flags and the recorded frame. SetUp installs the handler, deliver passes
// it one event, and the tests then read back exit requests, emitted events, window operations or
// the globals. FORCE_QUIT, HIDDEN and the frame state outlive a test, so they are reset both
// before and after it. set_status and set_minimized change what the handler reads, so they have to
// run before the delivery that depends on them.
class MainWindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        server_tests::test_home();
        server::FORCE_QUIT = false;
        app_nap::webview_follows_minimized::HIDDEN = false;
        // Tasks handed to this callback are stored and not run by any test here, so `pending`
        // serves as a count of the work that was scheduled.
        window_frame::reset_for_tests([this](auto, auto task) { pending.push_back(task); });
        window->on_event(server::main_window_event_handler(created.state, window, app));
    }
    void TearDown() override {
        server::FORCE_QUIT = false;
        app_nap::webview_follows_minimized::HIDDEN = false;
        // The callback from SetUp points at this fixture, which is about to be destroyed, so the
        // frame state is reset once more.
        window_frame::reset_for_tests();
    }

    void set_status(BatchStatus status) {
        std::lock_guard lock(created.state.app()->work.batch_mutex);
        created.state.app()->work.batch.status = status;
    }

    /// Delivers one event of `kind` and tells whether the handler kept the window open.
    bool deliver(WindowEventKind kind) {
        // The handler leaves its verdict in the event itself, so the event is a named local that
        // is read after delivery.
        WindowEvent event(kind);
        EXPECT_TRUE(window->deliver(event));
        return event.close_prevented();
    }

    // Copies the whole state and writes it back with one field changed, which keeps position and
    // size. The tests deliver a resize or move afterwards to make the handler look at it.
    void set_minimized(bool minimized) {
        auto state = window->state();
        state.minimized = minimized;
        window->set_state(state);
    }

    // Declaration order matters: `created` is built from `db`, and `window` is taken from `app`.
    server_tests::MigratedDb db;
    server::CreatedState created = db.create();
    shell::HeadlessShell app{{{}, {}, {"wrenlo"}, {"main"}}};
    std::shared_ptr<shell::HeadlessWindow> window = app.headless_window("main");
    std::vector<std::function<void()>> pending;
};

TEST_F(MainWindowEvents, CloseAsksThePageOnlyWhileAnAnalysisRuns) {
    struct Case {
        BatchStatus status;
        bool forced;
        bool asks;
    };
    static const Case cases[] = {
        {BatchStatus::running, false, true}, {BatchStatus::running, true, false},
        {BatchStatus::paused, false, false}, {BatchStatus::cancelled, false, false},
        {BatchStatus::done, false, false},   {BatchStatus::idle, false, false},
    };
    // Running totals, as the shell is not reset between cases. After the six rows `asked` is 1 and
    // `exits` is 5.
    int exits = 0;
    std::size_t asked = 0;
    for (const Case& c : cases) {
        set_status(c.status);
        server::FORCE_QUIT = c.forced;
        const int status = static_cast<int>(c.status);
        // The close is prevented in every row, even when the application may quit: quitting goes
        // through an exit request instead.
        EXPECT_TRUE(deliver(WindowEventKind::close_requested)) << status;
        exits += c.asks ? 0 : 1;
        asked += c.asks ? 1 : 0;
        EXPECT_EQ(app.exit_requests(), exits) << status;
        ASSERT_EQ(app.emitted().size(), asked) << status;
    }
    EXPECT_EQ(app.emitted()[0].event, "close-requested-during-analysis");
    EXPECT_EQ(app.emitted()[0].payload, "null");
}

TEST_F(MainWindowEvents, AfterTheQuitConfirmationEveryCloseExits) {
    set_status(BatchStatus::running);
    EXPECT_TRUE(deliver(WindowEventKind::close_requested));
    EXPECT_TRUE(deliver(WindowEventKind::close_requested));
    EXPECT_EQ(app.emitted().size(), 2u);
    EXPECT_EQ(app.exit_requests(), 0);

    // The batch is still running, so the confirmation alone changes the outcome. It requests one
    // exit itself and the two closes add one each, giving 3.
    server::confirm_quit(app);
    EXPECT_EQ(app.exit_requests(), 1);
    EXPECT_TRUE(deliver(WindowEventKind::close_requested));
    EXPECT_TRUE(deliver(WindowEventKind::close_requested));
    EXPECT_EQ(app.emitted().size(), 2u);
    EXPECT_EQ(app.exit_requests(), 3);
}

TEST_F(MainWindowEvents, TheWebViewIsHiddenOnceWhileMinimised) {
    set_minimized(true);
    deliver(WindowEventKind::resized);
    // A second event while still minimised must not add another hide_webview.
    deliver(WindowEventKind::moved);
    EXPECT_TRUE(app_nap::webview_follows_minimized::HIDDEN);
    EXPECT_EQ(window->operations(), std::vector<std::string>{"hide_webview"});
    EXPECT_FALSE(window->state().webview_visible);

    set_minimized(false);
    deliver(WindowEventKind::resized);
    deliver(WindowEventKind::resized);
    const std::vector<std::string> expected = {"hide_webview", "show_webview"};
    EXPECT_EQ(window->operations(), expected);
    EXPECT_TRUE(window->state().webview_visible);
    EXPECT_FALSE(app_nap::webview_follows_minimized::HIDDEN);
}

TEST_F(MainWindowEvents, MovesAndResizesRecordTheFrame) {
    set_minimized(true);
    deliver(WindowEventKind::moved);
    EXPECT_FALSE(window_frame::LAST.get()) << "a minimised window records nothing";

    set_minimized(false);
    auto state = window->state();
    state.outer_position = shell::Point{64, 32};
    window->set_state(state);
    deliver(WindowEventKind::moved);
    // The test sets no size before this move: 1280 by 800 is what the headless window started
    // with.
    EXPECT_EQ(window_frame::LAST.get(), (window_frame::Frame{64, 32, 1280, 800, false}));
    state.inner_size = shell::Size{1000, 700};
    window->set_state(state);
    deliver(WindowEventKind::resized);
    EXPECT_EQ(window_frame::LAST.get(), (window_frame::Frame{64, 32, 1000, 700, false}));
    // Three events were delivered but the minimised one scheduled nothing.
    EXPECT_EQ(pending.size(), 2u);
}

TEST_F(MainWindowEvents, FocusIsPublished) {
    auto& focused = created.state.app()->main_window_focused;
    deliver(WindowEventKind::focused);
    EXPECT_TRUE(focused);
    deliver(WindowEventKind::unfocused);
    EXPECT_FALSE(focused);
    EXPECT_TRUE(window->operations().empty());
}

TEST_F(MainWindowEvents, EventsAfterTheWindowIsGoneDoNothing) {
    auto gone = std::make_shared<shell::HeadlessWindow>("main");
    auto handler = server::main_window_event_handler(created.state, gone, app);
    auto state = gone->state();
    state.minimized = true;
    gone->set_state(state);
    // Drops the test's reference before the handler runs. With a live minimised window this resize
    // would have set HIDDEN.
    gone.reset();
    WindowEvent event(WindowEventKind::resized);
    handler(event);
    EXPECT_FALSE(app_nap::webview_follows_minimized::HIDDEN);
    EXPECT_FALSE(window_frame::LAST.get());
}

} // namespace
