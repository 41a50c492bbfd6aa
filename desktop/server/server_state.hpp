// The shared state of the local server: a cheap handle (one shared pointer) that every handler,
// layer and background task receives by copy. `ServerState::create` builds the full state over
// the database; the plain constructors build the frame-only state its tests use.
#pragma once

#include "core/common/result.hpp"
#include "core/db/database_handles.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/ui_events.hpp"
#include "desktop/batch/work_queue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class DesktopServices;
class LightroomHost;
} // namespace platform
namespace shell {
class BrowserShell;
} // namespace shell

namespace server {

struct AppState;
class ServerState;

/// Facts fixed at start that the frame and the health answer read.
struct ServerOptions {
    /// Per-user application-support folder; holds the "local-api-token" file.
    std::filesystem::path app_support_dir;
    /// Development mode (WRENLO_DEV=1 or a development build): admits the front-end's
    /// development server origins on port 1420.
    bool dev_mode = false;
    std::string version = "1.1.0";
    /// Update channel name ("prod" when none is recorded).
    std::string channel = "prod";
    /// The build's commit, 8 hexadecimal characters.
    std::string build_commit = "00000000";
    /// Where the running executable lies, when known.
    std::optional<std::string> app_path;
    /// Lightroom Classic's program on this machine; the system's host when null.
    std::shared_ptr<platform::LightroomHost> lightroom_host;
    /// The desktop session (file dialogs, opener, file manager, text scale); the system's when
    /// null.
    std::shared_ptr<platform::DesktopServices> desktop;
    /// The shell that shows the page in the user's browser; absent for other shells. Its page
    /// origin "http://127.0.0.1:<port>" joins the page origins.
    std::shared_ptr<shell::BrowserShell> browser_shell;
};

/// Database-backed steps that the server start and its background passes call. Each is empty
/// until the database layer provides it; an empty step is skipped with a log line, never faked.
struct DatabaseHooks {
    /// Under the writer lock: starts usage statistics, reads and sets "usage_stats_launched",
    /// queues the "launch" event.
    std::function<void()> record_launch;
    /// Reads a setting under the writer lock; the default when it is missing.
    std::function<Result<std::string>(std::string_view key, std::string_view fallback)> get_setting;
    /// Writes a setting under the writer lock.
    std::function<Result<void>(std::string_view key, std::string_view value)> set_setting;
    /// Under the writer lock: DuckDB's current thread setting.
    std::function<Result<std::int64_t>()> read_db_threads;
    /// Under the writer lock: "SET threads = n".
    std::function<Result<void>(std::int64_t threads)> set_db_threads;
    /// Whether an analysis batch is running or paused.
    std::function<bool()> analysis_running;
};

/// One action waiting for the Lightroom plug-in (desktop/server/pending_action.hpp).
struct PendingAction;

/// Sends a page event (name, JSON payload) to every page; failures are ignored by the sender.
using PageEventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

/// What `ServerState::create` builds the state from.
struct CreateArgs {
    /// The writer, read pools and data generation over the opened, migrated database.
    db::DatabaseHandles handles;
    /// The replacement taxonomy opened at start; absent when there is none.
    std::optional<taxonomy::TaxonomyDb> taxonomy;
    /// The "thumbnails" folder of the data folder, created before the call.
    std::filesystem::path thumbs_dir;
    ServerOptions options;
    PageEventSink page_events;
    /// Environment lookups (WRENLO_INGEST_INFLIGHT, the import switches); the process
    /// environment when empty.
    EnvLookup env;
};

/// The state and the one receiver of its UI event channel.
struct CreatedState;

class ServerState {
public:
    /// Builds the full state: reads the settings into memory (with their one-off repairs),
    /// creates the UI event channel, the permits and the queues, installs the stored current
    /// species names and fills the database hooks; the start-up repairs of stored data run later
    /// (`run_startup_repairs`). Never fails: unreadable settings take their defaults.
    static CreatedState create(CreateArgs args);

    /// A state with default options, no page events and no database steps.
    ServerState();
    explicit ServerState(ServerOptions options, PageEventSink page_events = {},
                         DatabaseHooks hooks = {});

    const ServerOptions& options() const;
    const DatabaseHooks& hooks() const;
    /// The application members; null for a frame-only state.
    AppState* app() const;
    /// The application members without keeping them alive (long-lived threads); empty for a
    /// frame-only state.
    std::weak_ptr<AppState> weak_app() const;
    /// Sends `event` on the UI event channel; nothing for a frame-only state. Never waits.
    void send_ui(UIEvent event) const;
    /// Queues one action for the Lightroom plug-in and wakes the tasks waiting for actions.
    /// Nothing for a frame-only state.
    void push_action(PendingAction action) const;
    /// Replaces the taxonomy (closing the old one), then brings the current names up to date.
    void set_taxonomy(std::optional<taxonomy::TaxonomyDb> taxonomy) const;
    /// Brings the current species names up to date with the taxonomy's renames; logs and
    /// returns on any failure.
    void sync_species_current() const;
    /// The analysis work queue (see `WorkQueue`); 0 / false for a frame-only state.
    std::uint64_t enqueue_batch(std::string_view kind, std::string source, QueuedWork work) const;
    std::uint64_t enqueue_batch_in_chain(std::string_view kind, std::string source, QueuedWork work,
                                         std::optional<BatchChain> chain) const;
    bool is_queued(std::uint64_t id) const;
    /// Sends a page event when a sink was given; otherwise does nothing. Never fails.
    void emit(std::string_view name, const nlohmann::json& payload) const;

private:
    struct Shared;
    explicit ServerState(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<const Shared> shared_;
};

struct CreatedState {
    ServerState state;
    UiEventReceiver events;
};

/// The application members of `state`, for a handler that reads or writes the database; fails
/// with Errc::unavailable "database not available" on a frame-only state.
Result<AppState*> require_app(const ServerState& state);

} // namespace server
