// The admin reset and the factory reset.
#include "desktop/settings/reset_routes.hpp"

#include "core/config/config.hpp"
#include "core/data_dir_guard/data_dir_guard.hpp"
#include "core/database/database_migrations.hpp"
#include "core/journal/journal.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/settings/backup_paths.hpp"
#include "core/config/data_folder_entries.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace server {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

/// The analysis tables that no other table references, in the order they are emptied together.
constexpr std::string_view LEAF_TABLES[] = {
    "detections",         "taxonomy_counts",   "pending_keywords", "keyword_live_marks",
    "detection_refusals", "parked_detections", "parked_images",      "retired_detections",
    "retired_images",     "stem_rejects",      "pending_thumbnails",
};

/// Set in `settings` by the first step of an admin reset, removed by its last.
constexpr std::string_view PENDING_RESET_KEY = "admin_reset_pending";

// Time between starting the exit thread and ending the process, so that the factory reset's answer
// can still go out.
constexpr auto EXIT_DELAY = std::chrono::milliseconds(400);

// Drops in-memory state that would otherwise go on pointing at deleted photos. Each member is
// cleared under its own `with`, so the six clears are not one atomic step, and another request can
// run between two of them.
void clear_photo_memory(AppState& app) {
    app.hires_store.with([](HiresStore& store) { store.clear(); });
    app.reported_keywords.with([](auto& reported) { reported.clear(); });
    app.reported_fields.with([](auto& reported) { reported.clear(); });
    app.reported_lr_selection.with([](auto& selection) { selection.reset(); });
    app.identify_session.with([](IdentifySession& session) { session.catalog.reset(); });
    app.lr_new_session.with([](bool& flag) { flag = false; });
}

/// Runs `statements` in one transaction; a failing one rolls them all back.
Result<void> in_transaction(db::Connection& conn, std::span<const std::string> statements) {
    // When BEGIN fails no transaction is open, so this path returns without a rollback.
    if (auto begun = conn.exec("BEGIN TRANSACTION"); !begun) return begun;
    for (const std::string& statement : statements) {
        if (auto done = conn.exec(statement); !done) {
            (void)conn.exec("ROLLBACK");
            // The statement's own error is returned and the rollback's result dropped, so the
            // caller learns the cause and not a follow-up error.
            return done;
        }
    }
    if (auto committed = conn.exec("COMMIT"); !committed) {
        (void)conn.exec("ROLLBACK");
        // A failed COMMIT is also rolled back, so that the writer connection isn't handed back
        // with a transaction still open; the next BEGIN on it would fail.
        return committed;
    }
    return {};
}

/// The nine deletes. The database cannot delete a referenced row in the transaction that
/// deleted the rows referring to it, so the tables nobody references go first in one
/// transaction (a failure there empties nothing), then the photos, then their sessions. The
/// first transaction also sets the pending-reset marker and the last removes it, so a reset
/// stopped between them is seen and finished (`finish_pending_admin_reset`).
Result<void> empty_tables(db::Connection& conn) {
    std::vector<std::string> leaves;
    for (std::string_view table : LEAF_TABLES)
        leaves.push_back("DELETE FROM " + std::string(table));
    // Written in the same transaction as the deletes, so the marker stands exactly when the leaf
    // tables were emptied. OR REPLACE lets a repeated reset pass over a marker that an earlier,
    // stopped one left behind.
    leaves.push_back(fmt::format("INSERT OR REPLACE INTO settings (key, value) VALUES ('{}', '1')",
                                 PENDING_RESET_KEY));
    if (auto done = in_transaction(conn, leaves); !done) return done;
    // A failure here leaves the first transaction committed: the leaf tables are empty, the photos
    // and sessions remain, and the marker still stands.
    const std::string photos[] = {"DELETE FROM images"};
    if (auto done = in_transaction(conn, photos); !done) return done;
    const std::string sessions[] = {
        "DELETE FROM sessions",
        fmt::format("DELETE FROM settings WHERE key = '{}'", PENDING_RESET_KEY)};
    // The marker goes in the same transaction as the last delete. Removing it earlier would hide a
    // reset that stopped before the sessions were emptied.
    return in_transaction(conn, sessions);
}

// True from the commit of the first transaction of `empty_tables` until the commit of its last.
// Both the error text of the admin reset and the recovery at start depend on it.
bool reset_pending(db::Connection& conn) {
    return !database_migrations::get_setting(conn, PENDING_RESET_KEY, "").empty();
}

// Collects what a factory reset did: each path handed to `remove` ends up in `removed`, in
// `failed`, or in neither when it was already gone. A failure is recorded and the caller goes on
// with the next path.
struct Deletions {
    json removed = json::array();
    json failed = json::array();

    void remove(const fs::path& path) {
        std::error_code ec;
        // The link itself is examined, not its target: a link to a folder is not a directory here,
        // so only the link is deleted and the folder behind it keeps its files. A dangling link
        // still counts as existing and is removed.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) {
            if (ec && ec != std::errc::no_such_file_or_directory) note_failure(path, ec);
            return;
        }
        if (fs::is_directory(status))
            fs::remove_all(path, ec);
        else
            fs::remove(path, ec);
        // A path that vanished between the check and the deletion is no failure and is not listed.
        // A folder deleted only in part is listed once, under `failed`, with the error that
        // stopped it.
        if (!ec)
            removed.push_back(platform::display_text(path));
        else if (ec != std::errc::no_such_file_or_directory)
            note_failure(path, ec);
    }

    void note_failure(const fs::path& path, const std::error_code& ec) {
        failed.push_back(platform::display_text(path) + ": " + ec.message());
    }
};

} // namespace

// The in-memory state is cleared first and stays cleared even if a delete then fails. The writer
// is held from the first delete to the journal entry, so no other holder of the writer can add
// rows between the three transactions.
Result<Response> handle_admin_reset(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "no database");
    clear_photo_memory(*app);
    auto writer = app->db.writer.lock();
    if (auto emptied = empty_tables(writer.conn()); !emptied) {
        const std::string why = platform::lossy_utf8(emptied.error().message);
        // The marker tells the two cases apart. If deleting from "images" fails, the first
        // transaction is already committed and the marker is found; if a leaf delete fails, its
        // rollback also undid the marker, and nothing was emptied unless an earlier reset had left
        // one.
        const std::string_view text =
            reset_pending(writer.conn())
                ? "the reset is incomplete; the next reset or start finishes it"
                : "the reset is incomplete, nothing was emptied";
        return failed_answer(text, why);
    }
    (void)journal::record_reset(writer.conn());
    return Response::json(200, json{{"ok", true}, {"message", "Database cleared"}}.dump());
}

// Can be repeated after any stop: deleting from an already empty table does nothing, and the
// marker is simply written again before the last step removes it.
Result<bool> finish_pending_admin_reset(db::Connection& conn) {
    if (!reset_pending(conn)) return false;
    // All nine again: rows written since the stop may point at the photos still there.
    if (auto emptied = empty_tables(conn); !emptied) return std::unexpected(emptied.error());
    (void)journal::record_reset(conn);
    return true;
}

// Works only on the places it is given, so it can run on folders other than the real ones. Each
// deletion is independent: one that fails does not stop those after it.
json factory_reset(const FactoryResetPlaces& places, bool keep_models) {
    Deletions done;
    std::error_code ec;
    fs::directory_iterator it(places.data_dir, ec);
    // An error while listing ends the loop, and what was deleted before stays deleted. Entries
    // that `program_data_entry` does not recognise are left in the folder.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (config::program_data_entry(it->path().filename().string())) done.remove(it->path());
    if (!keep_models) done.remove(places.models_dir);
    done.remove(places.config_file);
    done.remove(places.last_known_file);
    if (!keep_models) {
        std::error_code ignored;
        // The marker's folder may not exist at this point. An error here is ignored because
        // opening the marker then fails too and is reported below.
        fs::create_directories(places.first_run_marker.parent_path(), ignored);
        std::ofstream marker(places.first_run_marker, std::ios::binary | std::ios::trunc);
        marker << '1';
        // Closed before the test below, because buffered output may only reach the disk at this
        // point; a full disk would otherwise go unnoticed.
        marker.close();
        const std::string shown = platform::display_text(places.first_run_marker);
        if (marker)
            done.removed.push_back(shown + " (temoin premier lancement pose)");
        else
            done.failed.push_back(shown + ": " +
                                  std::error_code(errno, std::generic_category()).message());
    }
    // Read before the lists are moved into the answer; afterwards `failed` could look empty and
    // report success.
    const bool ok = done.failed.empty();
    return json{{"ok", ok},
                {"removed", std::move(done.removed)},
                {"failed", std::move(done.failed)},
                {"keptModels", keep_models},
                {"relaunching", false}};
}

// Returned by reference so that assigning to it replaces the exit. Nothing guards it, so it has to
// be replaced before a reset can be running.
std::function<void()>& factory_reset_exit() {
    static std::function<void()> exit_now = [] { std::_Exit(0); };
    return exit_now;
}

Result<Response> handle_factory_reset(ServerState& state, const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string confirm = fields.required_text("confirm");
    const bool keep_models = fields.boolean("keepModels").value_or(false);
    if (auto read = fields.finish(); !read) return read.error().response();
    // Compared without trimming or case folding: "reset" or "RESET " answers 400, and nothing has
    // been deleted by then.
    if (confirm != "RESET") return Response::json(400, json{{"error", "confirm_required"}}.dump());

    // All five paths are resolved before `factory_reset` deletes anything, the configuration file
    // included.
    const FactoryResetPlaces places{
        .data_dir = config::resolve_data_dir(),
        .models_dir = config::models_cache_dir(),
        .config_file = config::config_path(),
        .last_known_file = data_dir_guard::last_known_path(config::app_support_dir()),
        .first_run_marker = config::first_run_sentinel(),
    };
    json answer = factory_reset(places, keep_models);
    // Linux has no application bundle to reopen: the process only ends, without shutdown steps.
    std::thread([exit_now = factory_reset_exit()] {
        // The thread ends the process whatever the reset reported: an answer with "ok" false is
        // still a 200 and is still followed by the exit. The function was copied when the thread
        // started, so replacing it during the delay has no effect on this exit.
        std::this_thread::sleep_for(EXIT_DELAY);
        exit_now();
    }).detach();
    if (AppState* app = state.app())
        app->regate_tracker.with([](RegateTracker& tracker) { tracker = {}; });
    return Response::json(200, answer.dump());
}

} // namespace server
