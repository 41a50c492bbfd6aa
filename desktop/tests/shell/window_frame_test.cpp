// Window frame memory: fitting to monitors, the file format, restore on a headless window, and
// the debounced writes with the exit's flush.
#include "core/tests/support/wait.hpp"
#include "desktop/shell/window_frame.hpp"

#include "core/tests/support/test_support.hpp"
#include "desktop/shell/headless_shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace {

using window_frame::Frame;
using window_frame::Rect;
using namespace std::chrono_literals;

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so tests
// that need its absence ask the file system.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

/// A fresh process-wide state whose delayed writes wait in `pending` until the test runs them.
class WindowFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the timer with one that stores the delay and the task, so tests decide when,
        // and in what order, delayed writes run.
        window_frame::reset_for_tests(
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                delays.push_back(delay);
                pending.push_back(std::move(task));
            });
    }
    // The installed scheduler captures this fixture, and the window_frame state outlives it.
    // Without this reset a later record could call into a destroyed object.
    void TearDown() override { window_frame::reset_for_tests(); }

    std::filesystem::path file() const { return dir.path() / "window-frame.json"; }

    /// Window state with one 1920 x 1040 work area at scale 1.
    static shell::HeadlessWindow::State one_monitor() {
        shell::HeadlessWindow::State state;
        const shell::Monitor monitor{{0, 0}, {1920, 1040}, 1.0};
        state.primary_monitor = monitor;
        state.monitors = {monitor};
        return state;
    }

    /// Moves the window to `position` / `size` (device pixels) and records it.
    void move_to(shell::Point position, shell::Size size = {1280, 800}) {
        // Starts from the current state, so the scale factor and the maximized flag keep their
        // values; some tests below rely on that.
        auto state = window.state();
        state.outer_position = position;
        state.inner_size = size;
        window.set_state(state);
        window_frame::record(window);
    }

    testing_support::TempDir dir;
    shell::HeadlessWindow window{"main"};
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> pending;
};

// A frame is first checked for finite numbers and a size of at least 480 x 320, then shrunk to the
// chosen work area and pushed inside it. For x 3000 and width 1200 on a 1920 wide area, x becomes
// 1920 - 1200 = 720.
TEST(WindowFrameFit, FitsTheFrameInsideTheWorkAreaItOverlapsMost) {
    const Rect screen{0, 0, 1920, 1040};
    const Rect left{-1920, 0, 1920, 1040};
    // This area is 40 taller than the others. A frame moved onto it from far away lands at x 1920
    // + 1920 - 800 = 3040 and y 1080 - 600 = 480.
    const Rect right{1920, 0, 1920, 1080};
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Frame frame;
        std::vector<Rect> monitors;
        // No value means that the frame is refused rather than corrected.
        std::optional<Frame> expected;
    };
    // In the equal-overlap case the frame spans x 1620 to 2220, which puts 300 pixels on either
    // side of 1920. The later area wins the tie, and x moves to its left edge, 1920. With no
    // overlap at all the first area is taken instead.
    static const Case cases[] = {
        {"off every monitor: moved onto the first",
         {3000, 100, 1200, 700},
         {screen},
         Frame{720, 100, 1200, 700}},
        {"larger than the work area: shrunk",
         {0, 0, 2500, 1500},
         {screen},
         Frame{0, 0, 1920, 1040}},
        {"hanging below: lifted", {100, 900, 800, 600}, {screen}, Frame{100, 440, 800, 600}},
        {"left of the work area: pushed in", {-50, -20, 800, 600}, {screen}, Frame{0, 0, 800, 600}},
        {"smallest size accepted", {10, 10, 480, 320}, {screen}, Frame{10, 10, 480, 320}},
        {"width too small", {10, 10, 479, 600}, {screen}, std::nullopt},
        {"height too small", {10, 10, 800, 319}, {screen}, std::nullopt},
        {"equal overlaps: the later monitor",
         {1620, 0, 600, 400},
         {screen, right},
         Frame{1920, 0, 600, 400}},
        {"the larger overlap wins over order",
         {1000, 0, 800, 600},
         {screen, right},
         Frame{1000, 0, 800, 600}},
        {"monitor left of the primary",
         {-1800, 50, 800, 600},
         {screen, left},
         Frame{-1800, 50, 800, 600}},
        {"no overlap with two: the first",
         {9000, 9000, 800, 600},
         {right, screen},
         Frame{3040, 480, 800, 600}},
        {"maximized flag kept",
         {100, 100, 800, 600, true},
         {screen},
         Frame{100, 100, 800, 600, true}},
        {"no monitors", {100, 100, 800, 600}, {}, std::nullopt},
        {"x not a number", {nan, 100, 800, 600}, {screen}, std::nullopt},
        {"infinite width", {100, 100, inf, 600}, {screen}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_frame::fit(c.frame, c.monitors), c.expected) << c.what;
}

TEST(WindowFrameFile, WritesCompactJsonWithTheKeysInOrder) {
    EXPECT_EQ(window_frame::to_json({720, 100, 1200, 700, false}),
              R"({"x":720.0,"y":100.0,"width":1200.0,"height":700.0,"maximized":false})");
    // Values without an exact short decimal form must still come back as the same doubles, because
    // the comparison is exact.
    const Frame odd{-12.5, 0.1, 1366.6666666666667, 768.25, true};
    EXPECT_EQ(window_frame::from_json(window_frame::to_json(odd)), odd);
}

TEST(WindowFrameFile, ReadsOnlyValidFrames) {
    struct Case {
        const char* text;
        std::optional<Frame> expected;
    };
    // "maximized" may be missing and then reads as false, but null or 1 in its place is an error.
    // Unknown keys are ignored, yet a repeated top-level key is refused even when unknown; repeats
    // inside a nested object are allowed.
    static const Case cases[] = {
        {R"({"x":1.5,"y":2,"width":800,"height":600,"maximized":true})",
         Frame{1.5, 2, 800, 600, true}},
        {R"({"x":1,"y":2,"width":800,"height":600})", Frame{1, 2, 800, 600, false}},
        {R"({ "height": 600, "width": 800,
              "y": 2, "x": 1, "theme": "dark", "nested": {"a": 1, "a": 2} })",
         Frame{1, 2, 800, 600, false}},
        {R"({"x":1,"y":2,"width":800})", std::nullopt},
        {R"({"x":1,"x":5,"y":2,"width":800,"height":600})", std::nullopt},
        {R"({"x":1,"y":2,"width":800,"height":600,"maximized":true,"maximized":false})",
         std::nullopt},
        {R"({"x":1,"y":2,"width":800,"height":600,"theme":"a","theme":"b"})", std::nullopt},
        {R"({"x":"1","y":2,"width":800,"height":600})", std::nullopt},
        {R"({"x":1,"y":2,"width":800,"height":600,"maximized":null})", std::nullopt},
        {R"({"x":1,"y":2,"width":800,"height":600,"maximized":1})", std::nullopt},
        {R"([1,2,800,600])", std::nullopt},
        {R"({"x":1,"y":2,"width":800,"height":6)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto frame = window_frame::from_json(c.text);
        if (c.expected) {
            ASSERT_TRUE(frame) << c.text << ": " << frame.error().message;
            EXPECT_EQ(*frame, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(frame) << c.text;
            // Every refused text, from a missing key to an empty file, has to give the same error
            // code.
            EXPECT_EQ(frame.error().code, Errc::parse) << c.text;
        }
    }
}

TEST_F(WindowFrame, RestoreAppliesTheFittedFrameAndDefersTheMaximise) {
    // The saved x lies beyond the single monitor, so the fitted frame has x 1920 - 1200 = 720 and
    // its size unchanged.
    write_file(file(), R"({"x":3000,"y":100,"width":1200,"height":700,"maximized":true})");
    window.set_state(one_monitor());
    std::vector<std::string> maximized;
    window_frame::restore(window, dir.path(),
                          [&](shell::Window& w) { maximized.push_back(w.label()); });

    // The size is set before the position, and no maximize appears: that step goes to the
    // callback, which can put it off until the window is shown.
    const std::vector<std::string> expected = {"set_size 1200x700", "set_position 720,100"};
    EXPECT_EQ(window.operations(), expected);
    EXPECT_EQ(maximized, std::vector<std::string>{"main"});
    EXPECT_EQ(window_frame::LAST.get(), (Frame{720, 100, 1200, 700, true}));
    EXPECT_EQ(window_frame::PATH.get(), file());
    // The restored frame is not a change: nothing is scheduled and the exit writes nothing.
    EXPECT_EQ(window_frame::GENERATION.load(), 0u);
    // With the file gone, a write by flush would bring it back and be noticed.
    std::filesystem::remove(file());
    window_frame::flush();
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(WindowFrame, RestoreUsesLogicalWorkAreasPrimaryFirstEachOnce) {
    // Primary work area 1920 x 1080 logical at scale 2; the other monitor lies to its right.
    // The system lists the primary again after the other one: listed twice, it would win the
    // equal overlap as the later rectangle.
    const shell::Monitor primary{{0, 0}, {3840, 2160}, 2.0};
    const shell::Monitor other{{1920, 0}, {1920, 1080}, 1.0};
    auto state = one_monitor();
    state.primary_monitor = primary;
    state.monitors = {other, primary};
    window.set_state(state);
    // The frame covers x 1620 to 2220, 300 logical pixels on either monitor. With the primary
    // first, the other monitor wins the tie and x becomes 1920; were the primary last, it would
    // win and x would be 1920 - 600 = 1320.
    write_file(file(), R"({"x":1620,"y":0,"width":600,"height":400})");
    window_frame::restore(window, dir.path());

    const std::vector<std::string> expected = {"set_size 600x400", "set_position 1920,0"};
    EXPECT_EQ(window.operations(), expected);
    EXPECT_EQ(window_frame::LAST.get(), (Frame{1920, 0, 600, 400, false}));
}

TEST_F(WindowFrame, RestoreLeavesTheWindowAloneWithoutAUsableFrame) {
    struct Case {
        const char* what;
        const char* file_text; // null: no file
        bool monitors;
    };
    static const Case cases[] = {
        {"no file", nullptr, true},
        {"invalid file", R"({"x":1,"y":2,"width":800})", true},
        {"too narrow", R"({"x":1,"y":2,"width":479,"height":600})", true},
        {"no monitor information", R"({"x":1,"y":2,"width":800,"height":600})", false},
    };
    for (const Case& c : cases) {
        // The path is kept from the first restore, so without a reset the later cases would still
        // see the first case's folder.
        window_frame::reset_for_tests();
        testing_support::TempDir config;
        if (c.file_text) write_file(config.path() / "window-frame.json", c.file_text);
        shell::HeadlessWindow fresh("main");
        // Without this call the window has no monitor to offer, and a valid frame cannot be
        // fitted.
        if (c.monitors) fresh.set_state(one_monitor());
        bool maximized = false;
        window_frame::restore(fresh, config.path(), [&](shell::Window&) { maximized = true; });
        EXPECT_TRUE(fresh.operations().empty()) << c.what;
        EXPECT_FALSE(maximized) << c.what;
        EXPECT_FALSE(window_frame::LAST.get()) << c.what;
        // The folder was known, so later changes are still saved.
        EXPECT_EQ(window_frame::PATH.get(), config.path() / "window-frame.json") << c.what;
    }
}

TEST_F(WindowFrame, WithoutAConfigFolderNothingIsEverSaved) {
    window.set_state(one_monitor());
    window_frame::restore(window, std::nullopt);
    EXPECT_FALSE(window_frame::PATH.get());
    move_to({10, 10});
    // The move is still recorded and scheduled; it is the write that finds no path and does
    // nothing.
    ASSERT_EQ(pending.size(), 1u);
    pending[0]();
    window_frame::flush();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(WindowFrame, ThePathIsSetOnce) {
    testing_support::TempDir other;
    window_frame::restore(window, dir.path());
    window_frame::restore(window, other.path());
    EXPECT_EQ(window_frame::PATH.get(), file());
}

TEST_F(WindowFrame, RecordTakesLogicalPixelsAndWritesAfterTheDelay) {
    // The folder does not exist yet. Restore finds nothing to apply but remembers the path, and
    // the later write has to create both levels.
    window_frame::restore(window, dir.path() / "missing" / "folder");
    auto state = window.state();
    state.scale_factor = 1.5;
    window.set_state(state);
    // Divided by the scale of 1.5, position 300,150 becomes 200,100 and size 1800 x 1200 becomes
    // 1200 x 800.
    move_to({300, 150}, {1800, 1200});

    EXPECT_EQ(window_frame::LAST.get(), (Frame{200, 100, 1200, 800, false}));
    EXPECT_EQ(window_frame::GENERATION.load(), 1u);
    // Checks the delay that was asked for; the test itself does not wait for it.
    ASSERT_EQ(delays, std::vector<std::chrono::milliseconds>{400ms});
    pending[0]();
    const auto path = dir.path() / "missing" / "folder" / "window-frame.json";
    EXPECT_EQ(read_text(path),
              R"({"x":200.0,"y":100.0,"width":1200.0,"height":800.0,"maximized":false})");
    // No temporary file may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "window-frame.json.tmp"));
    // WRITTEN has caught up with GENERATION, which is how flush knows that nothing is left to
    // save.
    EXPECT_EQ(window_frame::WRITTEN.load(), 1u);
}

TEST_F(WindowFrame, ABurstOfMovesWritesOnlyTheLast) {
    window_frame::restore(window, dir.path());
    for (int i = 1; i <= 10; ++i)
        move_to({10.0 * i, 20});
    ASSERT_EQ(pending.size(), 10u);
    // Each task belongs to the generation that scheduled it. These nine are older than generation
    // 10, so they return without writing.
    for (int i = 0; i < 9; ++i)
        pending[i]();
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(window_frame::WRITTEN.load(), 0u);
    pending[9]();
    EXPECT_EQ(window_frame::from_json(read_text(file())), (Frame{100, 20, 1280, 800, false}));
    // This is the generation last written, not a count of writes: one write took it from 0 to 10.
    EXPECT_EQ(window_frame::WRITTEN.load(), 10u);
}

TEST_F(WindowFrame, RecordSkipsWhatIsNoChangeOrNoNormalFrame) {
    struct Case {
        const char* what;
        void (*change)(shell::HeadlessWindow::State&);
    };
    // A minimised or full-screen window has no normal frame to save, a maximised one has none to
    // fall back on yet, and a missing value leaves the frame incomplete.
    static const Case cases[] = {
        {"minimised", [](auto& s) { s.minimized = true; }},
        {"full-screen", [](auto& s) { s.fullscreen = true; }},
        {"maximised before any normal frame", [](auto& s) { s.maximized = true; }},
        {"no scale factor", [](auto& s) { s.scale_factor.reset(); }},
        {"no position", [](auto& s) { s.outer_position.reset(); }},
        {"no size", [](auto& s) { s.inner_size.reset(); }},
    };
    for (const Case& c : cases) {
        // The reset also drops the fixture's scheduler, so each case installs one again; this one
        // ignores the delay.
        window_frame::reset_for_tests([this](auto, auto task) { pending.push_back(task); });
        pending.clear();
        shell::HeadlessWindow fresh("main");
        auto state = fresh.state();
        c.change(state);
        fresh.set_state(state);
        window_frame::record(fresh);
        EXPECT_FALSE(window_frame::LAST.get()) << c.what;
        EXPECT_EQ(window_frame::GENERATION.load(), 0u) << c.what;
        EXPECT_TRUE(pending.empty()) << c.what;
    }
}

TEST_F(WindowFrame, MovingBackToTheRecordedFrameRecordsNothing) {
    move_to({10, 20});
    move_to({10, 20});
    // The second move equals the frame in LAST, so it neither raises the generation nor schedules
    // a write.
    EXPECT_EQ(window_frame::GENERATION.load(), 1u);
    EXPECT_EQ(pending.size(), 1u);
}

TEST_F(WindowFrame, MaximisingKeepsTheNormalFrame) {
    window_frame::restore(window, dir.path());
    move_to({40, 30});
    auto state = window.state();
    state.maximized = true;
    // These are the bounds of the maximised window. They must not replace 40,30 and 1280 x 800, or
    // un-maximising after a restart would have no normal frame to return to.
    state.outer_position = shell::Point{-8, -8};
    state.inner_size = shell::Size{1920, 1040};
    window.set_state(state);
    window_frame::record(window);
    ASSERT_EQ(pending.size(), 2u);
    // The second task is the current one; the first belongs to generation 1 and would write
    // nothing.
    pending[1]();
    EXPECT_EQ(read_text(file()),
              R"({"x":40.0,"y":30.0,"width":1280.0,"height":800.0,"maximized":true})");

    // Un-maximised, the window returns to its normal frame, which is a change of the flag.
    move_to({40, 30});
    // The move above kept the maximized flag, so it matched LAST and recorded nothing. Clearing
    // the flag is the real change, which makes generation 3 after the first move and the
    // maximising.
    state = window.state();
    state.maximized = false;
    window.set_state(state);
    window_frame::record(window);
    EXPECT_EQ(window_frame::LAST.get(), (Frame{40, 30, 1280, 800, false}));
    EXPECT_EQ(window_frame::GENERATION.load(), 3u);
}

TEST_F(WindowFrame, FlushWritesOnlyAChangeTheTimerDidNotWrite) {
    window_frame::restore(window, dir.path());
    window_frame::flush();
    EXPECT_FALSE(std::filesystem::exists(file())) << "nothing recorded yet";

    move_to({10, 20});
    window_frame::flush(); // the exit comes before the timer
    EXPECT_EQ(window_frame::from_json(read_text(file())), (Frame{10, 20, 1280, 800, false}));
    EXPECT_EQ(window_frame::WRITTEN.load(), 1u);

    move_to({30, 40});
    // The newest task belongs to this move. The one from the first move was never run and is out
    // of date.
    pending.back()();
    // Removing the file makes a second, needless write by flush visible.
    std::filesystem::remove(file());
    window_frame::flush(); // the timer already wrote this change
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(WindowFrame, AWriteThatCannotHappenIsIgnored) {
    // A plain file stands where the folder should be, so the folder cannot be created. The write
    // has to give up without throwing and leave that file as it was.
    write_file(dir.path() / "blocker", "a file where the folder should be");
    window_frame::PATH.set(dir.path() / "blocker" / "window-frame.json");
    window_frame::write({10, 20, 800, 600, false});
    EXPECT_EQ(read_text(dir.path() / "blocker"), "a file where the folder should be");

    // An existing file is replaced whole.
    window_frame::PATH.set(file());
    write_file(file(), std::string(500, ' '));
    window_frame::write({10, 20, 800, 600, false});
    EXPECT_EQ(window_frame::from_json(read_text(file())), (Frame{10, 20, 800, 600, false}));
}

TEST_F(WindowFrame, TheRealTimerWritesOnItsOwnThread) {
    // Called without a scheduler, the reset drops the fixture's recording one, and the move below
    // goes through the real delay.
    window_frame::reset_for_tests();
    window_frame::restore(window, dir.path());
    move_to({10, 20});
    // Waits for the write itself, never for a time: WRITTEN is set after the file is in place.
    testing_support::wait_until([] { return window_frame::WRITTEN.load() == 1; });
    // The result of the wait is not looked at, so this check stops the test before it reads a file
    // that may not be there.
    ASSERT_EQ(window_frame::WRITTEN.load(), 1u);
    EXPECT_EQ(window_frame::from_json(read_text(file())), (Frame{10, 20, 1280, 800, false}));
}

} // namespace
