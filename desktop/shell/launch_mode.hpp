// When the main window becomes visible: shown at launch or kept hidden for a background start,
// brought forward by a second start, a maximisation held until the first showing, and the
// timing of the first showing and of incoming deep links in the log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class Shell;
class Window;
} // namespace shell

namespace launch_mode {

/// Whether the launch decision about the main window was carried out.
enum class Phase {
    undecided, ///< set-up has not decided yet
    presented, ///< shown, or kept in the background on purpose; never goes back
};

/// The presentation state shared by set-up, the single-instance and deep-link callbacks and
/// the page-event forwarder.
struct State {
    /// A maximisation asked for before the window was ever shown; the next showing consumes it.
    bool maximize_pending = false;
    Phase phase = Phase::undecided;
};

/// `State` behind a plain mutex, held only while its fields are read or written (never across a
/// window operation or a log write).
struct LockedState {
    std::mutex mutex;
    State state;
};

/// The process's presentation state.
inline LockedState STATE;

/// A monotonic instant that is written once: the first write wins, later ones are ignored.
class SetupInstant {
public:
    /// Stores `at` unless an instant is already stored; returns whether it was stored.
    bool set_once(std::chrono::steady_clock::time_point at);
    /// The stored instant; nothing while unset.
    std::optional<std::chrono::steady_clock::time_point> get() const;
    /// Forgets the instant. For tests only: the process never unsets it.
    void clear_for_tests();

private:
    mutable std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> at_;
};

/// The instant of set-up; unset until `present_at_launch` runs.
inline SetupInstant SETUP_AT;

/// True from the first time the main window was shown; never reset.
inline std::atomic<bool> UI_SHOWN{false};

/// Decides the launch presentation at the end of set-up: records the set-up instant, then keeps
/// the main window hidden when an argument of the process is a background request ("--background"
/// or the background link), else shows it. Never fails.
void present_at_launch(shell::Shell& app);

/// Shows, restores and focuses the main window (maximising it when that was deferred), and logs
/// the first showing. Safe from any thread, any number of times. Never fails: a missing window
/// skips the window operations, whose failures are ignored.
void show_main_window(shell::Shell& app);

/// Records that the launch leaves the main window hidden, logging `reason`. Never fails.
void stay_in_background(std::string_view reason);

/// Maximises `window` at once when the main window was ever shown, else keeps the request for
/// the first showing. Never fails: the window's error is ignored.
void maximize_or_defer(shell::Window& window);

/// Reacts to a second start of the application (`arguments`: its command line, program path
/// first): brings the main window forward unless that start asked for the background. Never
/// fails.
void on_second_launch(shell::Shell& app, const std::vector<std::string>& arguments);

/// Logs an incoming deep link with its kind ("background" or "other") and the time since
/// set-up; shows nothing. Never fails.
void note_url(shell::Shell& app, std::string_view url);

/// Whether `text` asks for a background start: exactly "--background" (case-sensitive, no
/// trimming) or the background link "wrenlo://background". False for anything else.
bool is_background_request(std::string_view text);

/// Whole milliseconds elapsed since set-up, rounded down; 0 while the set-up instant is unset.
std::uint64_t since_setup_ms();

/// Whether the main window was ever shown.
bool ui_shown();

/// Puts the state, the set-up instant and the shown flag back to their values at start. For
/// tests only: in the program they never go back.
void reset_for_tests();

} // namespace launch_mode
