// Launch presentation of the main window and its log lines.
#include "desktop/shell/launch_mode.hpp"

#include "core/applog/applog.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/window.hpp"
#include "desktop/shell/wrenlo_link.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

namespace launch_mode {

namespace {

constexpr std::string_view main_window_label = "main";
constexpr std::string_view background_argument = "--background";

// One matching argument is enough, wherever it stands, so the program path in first place does no
// harm.
bool any_background_request(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return is_background_request(argument); });
}

} // namespace

// The test and the write share one lock, so of several racing callers exactly one gets true.
bool SetupInstant::set_once(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (at_) return false;
    at_ = at;
    return true;
}

std::optional<std::chrono::steady_clock::time_point> SetupInstant::get() const {
    std::lock_guard lock(mutex_);
    return at_;
}

void SetupInstant::clear_for_tests() {
    std::lock_guard lock(mutex_);
    at_.reset();
}

void present_at_launch(shell::Shell& app) {
    // Comes first because the log lines written further down measure their time from this instant.
    SETUP_AT.set_once(std::chrono::steady_clock::now());
    if (any_background_request(app.launch_arguments())) {
        stay_in_background("launch argument");
        return;
    }
    show_main_window(app);
}

void show_main_window(shell::Shell& app) {
    bool maximize = false;
    {
        std::lock_guard lock(STATE.mutex);
        // Reads and clears the request in one step under the lock, so it is used by one showing
        // and later ones leave the window's size alone.
        maximize = std::exchange(STATE.state.maximize_pending, false);
        STATE.state.phase = Phase::presented;
    }
    if (auto window = app.window(main_window_label)) {
        // Each operation is a message to the windowing layer; one failing must not keep the
        // window from coming forward through the others.
        (void)window->unminimize();
        (void)window->show();
        if (maximize) (void)window->maximize();
        (void)window->set_focus();
    }
    // The exchange lets one caller through even when several threads show the window at once, so
    // the line is logged a single time.
    if (!UI_SHOWN.exchange(true))
        applog::durable(fmt::format("launch: window shown at {} ms after setup", since_setup_ms()));
}

// Leaves UI_SHOWN untouched: the decision is made but the window was not shown, so a maximisation
// asked for now is still deferred.
void stay_in_background(std::string_view reason) {
    {
        std::lock_guard lock(STATE.mutex);
        STATE.state.phase = Phase::presented;
    }
    applog::durable(fmt::format(
        "launch: in the background ({}) — the window waits for a person to ask", reason));
}

void maximize_or_defer(shell::Window& window) {
    // Before the first showing the request is only noted; `show_main_window` carries it out
    // between showing and focusing the window.
    if (UI_SHOWN.load()) {
        (void)window.maximize();
        return;
    }
    std::lock_guard lock(STATE.mutex);
    STATE.state.maximize_pending = true;
}

void on_second_launch(shell::Shell& app, const std::vector<std::string>& arguments) {
    if (any_background_request(arguments)) {
        applog::durable("launch: a second background launch — nothing to show");
        return;
    }
    show_main_window(app);
}

// Only the kind of the link reaches the log, not its text.
void note_url(shell::Shell& /*app*/, std::string_view url) {
    const std::string_view kind = is_background_request(url) ? "background" : "other";
    applog::durable(fmt::format("launch: URL {} at {} ms after setup", kind, since_setup_ms()));
}

bool is_background_request(std::string_view text) {
    if (text == background_argument) return true;
    // A text that does not parse as a link gives an empty result, which counts as no background
    // request.
    auto link = shell::parse_wrenlo_url(text);
    return link && std::holds_alternative<shell::BackgroundLink>(*link);
}

std::uint64_t since_setup_ms() {
    auto at = SETUP_AT.get();
    if (!at) return 0;
    auto elapsed = std::chrono::steady_clock::now() - *at;
    // A negative span would turn into a huge number in the unsigned conversion below, so it is
    // reported as 0.
    if (elapsed < std::chrono::steady_clock::duration::zero()) return 0;
    // The cast truncates: 1.9 ms is reported as 1.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool ui_shown() {
    return UI_SHOWN.load();
}

// Takes the locks one after the other, not together, so the three resets are not a single atomic
// step.
void reset_for_tests() {
    {
        std::lock_guard lock(STATE.mutex);
        STATE.state = State{};
    }
    SETUP_AT.clear_for_tests();
    UI_SHOWN.store(false);
}

} // namespace launch_mode
