// The shared state of the local server: a cheap handle (one shared pointer) that every handler,
// layer and background task receives by copy. It holds only what the server frame uses today;
// the database, models and other subsystems add their members when they are built.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Facts fixed at start that the frame and the health answer read.
struct ServerOptions {
    /// Per-user application-support folder; holds the "local-api-token" file.
    std::filesystem::path app_support_dir;
    /// Development mode (WRENLO_DEV=1 or a development build): admits the front-end's
    /// development server origins on port 1420.
    bool dev_mode = false;
    /// The desktop shell's custom page protocol; forms three of the page origins.
    std::string page_protocol = "wrenlo";
    std::string version = "1.1.0";
    /// Update channel name ("prod" when none is recorded).
    std::string channel = "prod";
    /// The build's commit, 8 hexadecimal characters.
    std::string build_commit = "00000000";
    /// Where the running executable lies, when known.
    std::optional<std::string> app_path;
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

/// Sends a page event (name, JSON payload) to every page; failures are ignored by the sender.
using PageEventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

class ServerState {
public:
    /// A state with default options, no page events and no database steps.
    ServerState();
    explicit ServerState(ServerOptions options, PageEventSink page_events = {},
                         DatabaseHooks hooks = {});

    const ServerOptions& options() const;
    const DatabaseHooks& hooks() const;
    /// Sends a page event when a sink was given; otherwise does nothing. Never fails.
    void emit(std::string_view name, const nlohmann::json& payload) const;

private:
    struct Shared;
    std::shared_ptr<const Shared> shared_;
};

} // namespace server
