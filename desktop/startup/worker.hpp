// The worker process: the application itself, from the start-up lock to the shell's event loop.
#pragma once

#include "core/database/database_open_loop.hpp"
#include "core/db/database_handles.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/platform/file_lock.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/shell/browser_shell.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/startup/app_context.hpp"
#include "desktop/startup_guard/startup_guard.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace startup {

/// The worker's start, one step per member function, in the order `run_worker` calls them.
/// Each step keeps what it produces here for the steps after it.
class WorkerStart {
public:
    WorkerStart(const AppContext& context, std::vector<std::string> args);

    /// Removes WRENLO_WORKER from this process's environment, so that programs it starts later
    /// (a restart) begin as supervisors again.
    void leave_worker_role();

    /// Starts watching stop signals (Ctrl-C, kill, a closed terminal): until the event loop
    /// runs, one ends the process at once with 128 + the signal number; from then on it is an
    /// exit request to the shell.
    void watch_stop_requests();

    /// On the default port, hands this start's command line to an instance already serving
    /// there; returns true when it took it (this start then ends with 0). Never fails.
    bool hand_over_to_running_instance();

    /// Takes the start-up lock (waiting while another start holds it); a start that cannot take
    /// it goes on without it.
    void take_startup_lock();

    /// Settles the data folder: applies a staged move, resolves the folder (asking the user when
    /// it is missing or not writable) and checks the resources folder. Ends the process when the
    /// user quits (0) or a question cannot be answered (1).
    void settle_data_folder();

    /// Opens the database, retrying as the user decides, and records the successful start.
    /// Returns the exit code when the start has to end instead (another instance holds the
    /// database, the user quit, or a question got no answer).
    std::optional<int> open_database();

    /// Closes the start-up lock file, letting a waiting start go on.
    void release_startup_lock();

    /// Repairs indexes when marked, builds the writer and the read pools (a failure to open the
    /// pools is a panic), opens a replacement taxonomy, creates the thumbnails folder and builds
    /// the shared server state.
    void build_server_state();

    /// Builds the shell that hosts the application: the browser shell, whose page the local
    /// server serves. Runs before `build_server_state`, which hands the shell to the server.
    void build_shell();

    /// Registers the page's commands and runs the shell's setup hook: the long-running tasks
    /// (power reconciler, local HTTP server, UI event forwarder, model loads, launch tasks) start,
    /// the shipped taxonomy fills a missing one, and the main window is presented.
    void set_up_application();

    /// Runs the shell's event loop until the application ends. Returns the exit code.
    int run_event_loop();

    /// Replaces the start-up questions (by default the dialogs' questions once the data folder
    /// is settled, and before that no display: every question gets no answer).
    void set_startup_questions(std::unique_ptr<database::StartupQuestions> questions);

    const std::filesystem::path& data_dir() const { return data_dir_; }
    /// The connection the open loop returned, until the writer takes it over.
    db::Connection* database() { return database_ ? &*database_ : nullptr; }
    /// The writer, the read pools and the data generation, once built.
    db::DatabaseHandles* database_handles();
    /// The shared server state, once built.
    server::ServerState* server_state() { return state_ ? &*state_ : nullptr; }
    bool holds_startup_lock() const { return startup_lock_.has_value(); }
    shell::Shell* shell() const { return shell_.get(); }
    /// The start-up questions' context (dialogs: zenity with a display, else the no-display
    /// ones), made by `settle_data_folder` for the later steps' questions; null before it.
    startup_guard::Context* guard() { return guard_ ? &*guard_ : nullptr; }

private:
    const AppContext& context_;
    std::vector<std::string> args_;
    std::optional<platform::LockFile> startup_lock_;
    std::filesystem::path data_dir_;
    std::unique_ptr<startup_guard::Dialogs> dialogs_;
    std::optional<startup_guard::Context> guard_;
    std::unique_ptr<database::StartupQuestions> questions_;
    bool questions_chosen_ = false; ///< set_startup_questions wins over the dialogs' questions
    std::optional<db::Connection> database_;
    std::optional<server::ServerState> state_;
    std::optional<server::UiEventReceiver> ui_events_;
    std::shared_ptr<shell::Shell> shell_;
    std::shared_ptr<shell::BrowserShell> browser_shell_;
};

/// The data folder's replacement taxonomy ("taxonomy.duckdb"): nothing (and no log line) when the
/// file is absent; nothing with a log line when it cannot be opened or lacks required tables
/// (the file is never changed); the open taxonomy otherwise, with its log line.
std::optional<taxonomy::TaxonomyDb>
open_replacement_taxonomy(const std::filesystem::path& data_dir);

/// Creates "thumbnails" in the data folder with missing parents and returns its path; a failure
/// is a panic "create ~/.wrenlo/thumbnails: <error>".
std::filesystem::path create_thumbnails_dir(const std::filesystem::path& data_dir);

/// Makes the data folder, its "thumbnails" folder, the log folder and a backup folder the
/// program made owner-only (0700, their files 0600; in the data and backup folders only the
/// program's own files), narrowing what an earlier run left readable by others; writes one log
/// line when anything was narrowed and one per folder that could not be. Never fails.
void narrow_private_folders(const std::filesystem::path& data_dir);

/// Runs the worker's steps in order and returns the process's exit code.
int run_worker(const AppContext& context, const std::vector<std::string>& args);

} // namespace startup
