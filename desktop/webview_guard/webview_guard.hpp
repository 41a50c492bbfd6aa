// The guard of the main window's web view: what to do when one of its processes fails (reload,
// watch, only log, tell the user), a process-wide failure count, and the runtime's crash dumps.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
class Window;
} // namespace shell

namespace webview_guard {

/// The kind of a process failure, by the runtime's number.
struct FailureKind {
    std::uint32_t number = 0;
    /// "browserExited", "renderExited", "renderUnresponsive", "frameRenderExited",
    /// "utilityExited", "sandboxHelperExited", "gpuExited", else "other(<n>)".
    std::string label() const;
};

/// The reason of a failure; nothing when the runtime gave none.
struct FailureReason {
    std::optional<std::uint32_t> number;
    /// "unexpected", "unresponsive", "terminated", "crashed", "launchFailed", "outOfMemory",
    /// "profileDeleted", "unknown" without a number, else "other(<n>)".
    std::string label() const;
};

enum class Action { Reload, Watch, LogOnly, BrowserGone, GiveUp };

/// The action's name as logged ("Reload", ...).
std::string_view action_name(Action action);

using Clock = std::chrono::steady_clock;

/// The decisions of one web view's failure handler.
class GuardState {
public:
    /// Decides for one failure at `now` and updates the state: a browser exit is BrowserGone;
    /// renderer exits reload up to three times within 600 s, then GiveUp (at most once per
    /// 600 s, else LogOnly); an unresponsive renderer is watched, and counts as an exit when it
    /// is reported again within 120 s; every other kind is LogOnly.
    Action on_failure(const FailureKind& kind, Clock::time_point now);

private:
    Action reload_or_give_up(Clock::time_point now);

    std::deque<Clock::time_point> reloads_;
    std::optional<Clock::time_point> watch_since_;
    std::optional<Clock::time_point> last_give_up_;
};

/// Counts one failure in the process-wide statistics.
void record(const FailureKind& kind, const FailureReason& reason,
            std::optional<std::int32_t> exit_code, Action action);

/// {"count", "lastAction", "lastAt", "lastExitCode", "lastKind", "lastReason"}: count 0 and
/// the rest null before any failure.
nlohmann::json stats_json();

/// Clears the statistics (tests).
void reset_stats_for_tests();

/// "[webview] process failed: kind=… reason=… exitCode=… process="…" → <action>", the
/// description cut at 200 characters and quoted with escapes; "?" without an exit code.
std::string log_line(const FailureKind& kind, const FailureReason& reason,
                     std::optional<std::int32_t> exit_code, std::string_view process,
                     Action action);

/// (title, body) of the crash notice in `lang` ("fr", "de", "es", "it", "ja"; English else).
std::pair<std::string, std::string> crash_notice(std::string_view lang);

/// Shows the crash notice in the notice language without waiting for it.
void show_notice();

/// Attaches the guard to the window's web view. No window of this build hosts a web view (the
/// page runs in the user's browser), so this logs why no guard runs.
void install(shell::Window& window);

/// The folders where crash dumps may be, for each name: "EBWebView/Crashpad/reports",
/// "EBWebView/Crashpad/completed", "Crashpad/reports" under `base` / name.
std::vector<std::filesystem::path> crashpad_dirs(const std::filesystem::path& base,
                                                 const std::vector<std::string>& names);

/// The `count` newest regular files ending ".dmp" (any case) of at most `largest` bytes in
/// `folders`, newest first; unreadable folders and entries are skipped.
std::vector<std::filesystem::path> newest_dumps(const std::vector<std::filesystem::path>& folders,
                                                std::size_t count, std::uintmax_t largest);

/// The three newest dumps under LOCALAPPDATA as ("webview2-crash-<file name>", bytes); none
/// when LOCALAPPDATA is unset; unreadable files are left out.
std::vector<std::pair<std::string, std::string>> webview_crash_dumps();

} // namespace webview_guard
