// Exit prevention during analysis and the worker's shutdown.
#include "desktop/server/run_events.hpp"

#include "core/applog/applog.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_parking.hpp"
#include "desktop/shell/launch_mode.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/window_frame.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace server {

// FORCE_QUIT is read first, so a forced quit passes without waiting for batch_mutex. Only a
// running batch holds the exit back; a paused one lets it through, unlike the analysis_running
// hook, which counts both.
bool exit_must_wait_for_analysis(const ServerState& state) {
    if (FORCE_QUIT.load()) return false;
    AppState* app = state.app();
    if (!app) return false;
    std::lock_guard lock(app->work.batch_mutex);
    return app->work.batch.status == BatchStatus::running;
}

void on_exit_requested(const ServerState& state, shell::Shell& shell, shell::RunEvent& event) {
    if (!exit_must_wait_for_analysis(state)) return;
    // The refusal comes first, then the page is told. The user's answer comes back through
    // confirm_quit, which sets FORCE_QUIT, so the next exit request is let through.
    event.prevent_exit();
    launch_mode::show_main_window(shell);
    if (shell.has_window("main")) shell.emit(close_during_analysis_event, nullptr);
}

void on_run_event(const ServerState& state, shell::Shell& shell, shell::RunEvent& event,
                  const ProcessEnvironment& environment) {
    switch (event.kind()) {
    case shell::RunEventKind::exit_requested:
        on_exit_requested(state, shell, event);
        return;
    case shell::RunEventKind::exit:
        // The frame must be saved before shutdown_now, which never returns: nothing placed after
        // that call would run.
        window_frame::flush();
        shutdown_now(state, environment);
    }
}

void on_stop_signal(int sig, shell::Shell& shell) {
    // The flag is set before the exit is asked for, so that the request already finds it in
    // exit_must_wait_for_analysis. SIGINT leaves it alone and can still be refused while a batch
    // runs.
    if (sig == SIGTERM) FORCE_QUIT.store(true);
    shell.request_exit(0);
}

void confirm_quit(shell::Shell& shell) {
    FORCE_QUIT.store(true);
    shell.request_exit(0);
}

bool checkpoint_for_shutdown(const ServerState& state, std::chrono::milliseconds writer_wait) {
    AppState* app = state.app();
    if (!app) return false;
    // Fixed before the parking, so that parking and the wait for the writer share one budget: with
    // 3000 ms, a parking that takes 1200 ms leaves 1800 ms for the lock.
    const auto deadline = std::chrono::steady_clock::now() + writer_wait;
    // Keyword and field writes meant for Lightroom would die with the process: park them for
    // the sync banner first, within the same bounded wait.
    (void)park_all_undelivered(state, writer_wait);
    // A started millisecond is rounded up (0.4 ms left gives 1 ms), and a deadline already passed
    // gives 0 instead of a negative wait.
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
    auto guard = app->db.writer.try_lock_for(left);
    if (!guard) {
        applog::durable(
            "shutdown: base occupée, CHECKPOINT sauté (le WAL sera rejoué au prochain lancement)");
        return false;
    }
    (void)guard->conn().exec("CHECKPOINT");
    guard.reset();
    return true;
}

void shutdown_now(const ServerState& state, const ProcessEnvironment& environment,
                  std::chrono::milliseconds writer_wait) {
    // The result is not looked at: the process ends whether or not the checkpoint ran.
    checkpoint_for_shutdown(state, writer_wait);
    if (UPDATE_RESTART.load()) {
        applog::durable("shutdown: relance après mise à jour (destructeurs sautés)");
        // Started before the exit, as nothing runs after it. Without a recorded executable the
        // process just ends and no restart follows.
        if (environment.executable)
            (void)platform::spawn_detached(*environment.executable, environment.args);
        // std::_Exit also skips the atexit handlers, so whatever has to survive the process must
        // be written before this point.
        std::_Exit(0);
    }
    applog::durable("shutdown: sortie immédiate (destructeurs sautés — voir shutdown_now)");
    std::_Exit(0);
}

} // namespace server
