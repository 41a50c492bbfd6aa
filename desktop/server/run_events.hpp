// The end of the worker process: refusing to quit while an analysis runs, the user's
// confirmation, and the shutdown that checkpoints the database and exits without destructors.
#pragma once

#include "desktop/server/server_state.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {
class Shell;
class RunEvent;
} // namespace shell

namespace server {

/// Once set, a quit is never refused ("confirm_quit", "restart_app", the updater, SIGTERM).
inline std::atomic<bool> FORCE_QUIT{false};
/// Once set, the end of the process is a restart of the program ("restart_app", the updater).
inline std::atomic<bool> UPDATE_RESTART{false};

/// The page event sent when a quit is refused because an analysis runs.
inline constexpr std::string_view close_during_analysis_event = "close-requested-during-analysis";

/// How long the shutdown waits for a writer held by a write in progress before it gives up the
/// checkpoint, so that the write is not torn by the exit.
inline constexpr std::chrono::milliseconds shutdown_writer_wait{3000};

/// What the shell recorded of this run, for a restart.
struct ProcessEnvironment {
    std::optional<std::filesystem::path> executable; ///< absent when it cannot be found
    std::vector<std::string> args;                   ///< without the program name
};

/// Whether an exit request must be refused now: the batch is running and the quit was not
/// forced. A frame-only state never refuses. Never fails.
bool exit_must_wait_for_analysis(const ServerState& state);

/// The exit-request part of the run-event callback: while an analysis runs (and the quit was
/// not confirmed) prevents the exit, shows the main window and, when the "main" window exists,
/// sends "close-requested-during-analysis" with a null payload. Otherwise leaves the event alone.
void on_exit_requested(const ServerState& state, shell::Shell& shell, shell::RunEvent& event);

/// The whole run-event callback: an exit request goes through `on_exit_requested`; the exit
/// saves the main window's last frame and ends the process through `shutdown_now` with
/// `environment`. Other kinds are ignored.
void on_run_event(const ServerState& state, shell::Shell& shell, shell::RunEvent& event,
                  const ProcessEnvironment& environment);

/// A stop signal of the system: SIGINT is an exit request like closing the window; SIGTERM
/// (logout, system shutdown, kill) also forces the quit, so that it is never refused.
void on_stop_signal(int sig, shell::Shell& shell);

/// The desktop command "confirm_quit": forces the quit and asks the shell to exit with code 0.
void confirm_quit(shell::Shell& shell);

/// The database part of the shutdown: waits up to `writer_wait` for the writer; when it is had,
/// runs "CHECKPOINT" (a failure is ignored) and releases it; when it stays busy, logs
/// "shutdown: base occupée, CHECKPOINT sauté (le WAL sera rejoué au prochain lancement)".
/// Returns whether the checkpoint ran. Never fails.
bool checkpoint_for_shutdown(const ServerState& state, std::chrono::milliseconds writer_wait);

/// Ends the worker process: checkpoint as above, then either the restart line and a restart of
/// the recorded executable (when UPDATE_RESTART is set) or the immediate-exit line, and exit
/// code 0 at once, without running destructors. Never returns.
[[noreturn]] void shutdown_now(const ServerState& state, const ProcessEnvironment& environment,
                               std::chrono::milliseconds writer_wait = shutdown_writer_wait);

} // namespace server
