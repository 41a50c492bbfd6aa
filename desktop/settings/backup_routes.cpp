// The backup routes over the backup folder and the database's backup and staged-restore copies.
#include "desktop/settings/backup_routes.hpp"

#include "core/database/database.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/settings/backup_paths.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace server {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

Response answer(int status, const json& body) {
    return Response::json(status, body.dump());
}

constexpr std::string_view BACKUP_NOT_MADE =
    "The backup could not be made. Your library is unchanged; try again.";
constexpr std::string_view BACKUP_NOT_DELETED = "The backup could not be deleted. Try again.";
constexpr std::string_view RESTORE_NOT_A_BACKUP =
    "This file is not a Wrenlo backup. Nothing was changed.";
constexpr std::string_view RESTORE_NOT_STAGED =
    "The backup could not be prepared for restoring. Nothing was changed; try again.";

Response failed(int status, std::string_view text) {
    return answer(status, json{{"ok", false}, {"error", platform::lossy_utf8(text)}});
}

Response unknown_backup() {
    return failed(400, "unknown backup");
}

std::uint64_t now_unix() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

/// The backup path named by the body's "file"; the rejection or refusal as the answer.
std::expected<fs::path, Response> named_backup(const ServerState& state, const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error().response());
    JsonFields fields(*body);
    const std::string file = fields.required_text("file");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error().response());
    auto path = safe_backup_path(state, file);
    if (!path) return std::unexpected(unknown_backup());
    return *path;
}

fs::path database_path(const ServerState& state) {
    return data_dir(state) / "wrenlo.duckdb";
}

struct Listed {
    std::string file;
    std::uint64_t size = 0;
    std::uint64_t created_at = 0;
};

} // namespace

Result<Response> handle_backups_list(ServerState& state, const Request&) {
    std::vector<Listed> listed;
    std::error_code ec;
    fs::directory_iterator it(backup_dir(state), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (!platform::utf8_valid(name) || path.extension() != ".duckdb") continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        listed.push_back({name, static_cast<std::uint64_t>(st.st_size),
                          st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.created_at > b.created_at; });
    json backups = json::array();
    for (const Listed& entry : listed)
        backups.push_back(
            {{"file", entry.file}, {"size", entry.size}, {"createdAt", entry.created_at}});
    return answer(200, json{{"backups", std::move(backups)}});
}

bool backup_busy(const ServerState& state, std::uint64_t now_secs) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    {
        std::lock_guard lock(app->work.batch_mutex);
        if (app->work.batch.active()) return true;
    }
    const std::uint64_t at = app->processing_progress.with([](const auto& p) { return p.at; });
    if (at == 0) return false;
    return at > now_secs || now_secs - at < 12;
}

Response backup_create_answer(ServerState& state, std::uint64_t now_secs) {
    AppState* app = state.app();
    if (app == nullptr) return failed(500, "no database");
    if (backup_busy(state, now_secs)) return failed(409, "busy_analyzing");
    if (app->backup_copying.exchange(true)) return failed(409, "backup_running");
    struct Ended {
        std::atomic<bool>& copying;
        ~Ended() { copying = false; }
    } ended{app->backup_copying};
    Result<fs::path> made = [&] {
        auto writer = app->db.writer.lock();
        return database::backup_database(writer.conn(), database_path(state), backup_dir(state),
                                         std::to_string(now_secs));
    }();
    if (!made) return failed(500, logged_failure(BACKUP_NOT_MADE, made.error().message));
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(*made, ec);
    return answer(200, json{{"ok", true},
                            {"file", platform::display_text(made->filename())},
                            {"size", ec ? 0 : static_cast<std::uint64_t>(size)},
                            {"createdAt", now_unix()}});
}

Result<Response> handle_backup_create(ServerState& state, const Request&) {
    return backup_create_answer(state, now_unix());
}

Result<Response> handle_backup_delete(ServerState& state, const Request& request) {
    auto path = named_backup(state, request);
    if (!path) return std::move(path.error());
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) return failed(500, logged_failure(BACKUP_NOT_DELETED, ec.message()));
    return answer(200, json{{"ok", true}});
}

Result<Response> handle_backup_restore(ServerState& state, const Request& request) {
    auto path = named_backup(state, request);
    if (!path) return std::move(path.error());
    if (auto staged = database::stage_restore(database_path(state), *path); !staged) {
        const bool foreign = staged.error().code == Errc::invalid_argument;
        return failed(500, logged_failure(foreign ? RESTORE_NOT_A_BACKUP : RESTORE_NOT_STAGED,
                                          staged.error().message));
    }
    return answer(200, json{{"ok", true}, {"needsRestart", true}});
}

} // namespace server
