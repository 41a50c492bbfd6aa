// The session removal and orphan routes.
#include "desktop/sources/session_orphans.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/source/source_kind.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/sources/orphans.hpp"
#include "desktop/sources/removal_progress.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/session_removal.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace server {
namespace {

// The answers of a failed store: the database's text names statements and paths, so the log
// keeps it and the page shows these. A session goes step by step; orphans go all or nothing.
constexpr std::string_view SESSION_NOT_REMOVED =
    "The session could not be removed completely: Wrenlo's library refused a change. What was "
    "removed before the failure stays removed; try again to remove the rest.";
// Shown only for a store failure; the other refusals carry their own text. Its promise that
// nothing was removed depends on `remove_orphan_rows` undoing partial work.
constexpr std::string_view ORPHANS_NOT_REMOVED =
    "The orphan photos could not be removed: Wrenlo's library refused the change. Nothing was "
    "removed; try again.";
constexpr std::string_view ORPHANS_NOT_LISTED =
    "The orphan photos could not be listed: Wrenlo's library could not be read. Try again.";

// Refusals go out with status 200 as well, so a caller must look at `ok` and not at the status.
Response removal_route_answer(const nlohmann::json& json) {
    return Response::json(200, json.dump());
}

// A thumbnail folder of `data/thumbs` gives `data`. A bare `thumbs` has an empty parent, which
// becomes the current directory.
std::filesystem::path removal_data_dir(const AppState& app) {
    std::filesystem::path dir = app.thumbs_dir.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

/// The kind of a catalog; a missing row or a failed read counts as Lightroom.
source::SourceKind orphan_catalog_kind(db::Connection& conn, const std::string& catalog) {
    // COALESCE covers a row whose kind is NULL; the row count check below covers a catalog with no
    // row.
    auto rows = conn.execute("SELECT COALESCE(kind, 'lightroom') FROM catalogs WHERE name = ?",
                             {catalog});
    if (!rows || rows->row_count() == 0) return source::SourceKind::lightroom;
    return source::from_kind(rows->get_text(0, 0).value_or("lightroom"));
}

} // namespace

// Works in three stages: checks the request, removes the rows under the locks, then brings the
// cache, thumbnails and page in line with the database. The later stages run only once the rows
// are gone, using the keys that the removal returned.
Result<Response> handle_session_remove(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::int64_t id = fields.required_int64("id");
    // `id` may be used only after this check, since a missing or mistyped field is reported here.
    if (auto read = fields.finish(); !read) return read.error().response();
    Result<AppState*> available = require_app(state);
    if (!available)
        return removal_route_answer(
            nlohmann::json{{"ok", false}, {"id", id}, {"error", available.error().message}});
    AppState* app = *available;

    const std::string target = "session " + std::to_string(id);
    // Set before the locks are requested, so progress shows while the removal still waits for
    // them. Each return after this point must call `finish` first, or the removal would keep
    // showing as running.
    app->removal_progress.set(target, "database", 0, 0);
    Result<SessionRemoved> removed = SessionRemoved{};
    {
        // The gate is taken before the writer, in the same order as in `handle_orphans_remove`;
        // taking them in opposite orders could deadlock the two routes.
        std::unique_lock gate(app->removal_gate);
        auto writer = app->db.writer.lock();
        removed = remove_session_rows(*writer, id, removal_data_dir(*app));
    }
    if (!removed) {
        app->removal_progress.finish();
        // The database's message may contain control characters, so it is escaped before it
        // reaches the console.
        std::fprintf(stderr, "[wrenlo] session remove %lld FAILED: %s\n",
                     static_cast<long long>(id),
                     applog::escape_control(removed.error().message).c_str());
        return removal_route_answer(
            nlohmann::json{{"ok", false}, {"id", id}, {"error", SESSION_NOT_REMOVED}});
    }
    // The cached identify session is dropped only if it is the one just removed; otherwise later
    // work could be filed under an id that no longer exists.
    app->identify_session.with([&](IdentifySession& cache) {
        if (cache.catalog && cache.id == id) cache.catalog.reset();
    });
    // File deletion can be slow, so it runs after both locks are released. Coming after the rows,
    // it also never leaves a failed removal without its thumbnails.
    delete_thumbs_reporting(app->removal_progress, app->thumbs_dir, target, removed->lr_ids);
    app->removal_progress.finish();
    std::fprintf(stderr, "[wrenlo] removed session %lld: %llu images, %llu detections\n",
                 static_cast<long long>(id), static_cast<unsigned long long>(removed->photos),
                 static_cast<unsigned long long>(removed->detections));
    // Sent last, so a page that reloads on it finds rows and thumbnails already gone.
    state.send_ui(DataChanged{});
    return removal_route_answer(nlohmann::json{{"ok", true},
                                               {"id", id},
                                               {"images", removed->photos},
                                               {"detections", removed->detections}});
}

// Starts from a complete "not reachable" answer and overwrites it when a scan succeeds, so each
// 200 answer has the same four fields.
Result<Response> handle_orphans(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::string catalog = query.text("catalog").value_or(std::string());
    if (auto read = query.finish(); !read) return read.error().response();
    nlohmann::ordered_json answer;
    // The ordered JSON keeps the order of first assignment, so these defaults also fix the field
    // order; the later assignments replace values in place.
    answer["catalog"] = catalog;
    answer["reachable"] = false;
    answer["count"] = 0;
    answer["orphans"] = nlohmann::ordered_json::array();
    AppState* app = state.app();
    // No catalog name or no open app is not an error here: the defaults go out with a count of 0.
    if (catalog.empty() || app == nullptr) return Response::json(200, answer.dump());

    OrphanScan scan;
    {
        auto reader = app->db.read_pool.lock();
        scan = compute_orphans(*reader, catalog);
    }
    // A store error and an unreadable catalog are different results: the first fails the request,
    // the second is a normal answer with `reachable` false.
    if (scan.store_error) return failed_answer(ORPHANS_NOT_LISTED, *scan.store_error);
    answer["reachable"] = scan.readable;
    answer["count"] = scan.orphans.size();
    for (const Orphan& orphan : scan.orphans)
        answer["orphans"].push_back(orphan_json(orphan));
    return Response::json(200, answer.dump());
}

// Finds the orphans again instead of accepting a list from the page, so a photo that stopped being
// an orphan since the page loaded is left alone. The flow after the rows matches the session
// route, without the identify cache.
Result<Response> handle_orphans_remove(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string catalog = fields.required_text("catalog");
    if (auto read = fields.finish(); !read) return read.error().response();
    if (catalog.empty())
        return removal_route_answer(nlohmann::json{{"ok", false}, {"error", "missing catalog"}});
    Result<AppState*> available = require_app(state);
    if (!available)
        return removal_route_answer(nlohmann::json{
            {"ok", false}, {"catalog", catalog}, {"error", available.error().message}});
    AppState* app = *available;

    const std::string target = "orphans: " + catalog;
    app->removal_progress.set(target, "database", 0, 0);
    // Declared outside the lock scope because the thumbnails are deleted by these keys after the
    // locks are gone.
    std::vector<std::string> keys;
    Result<Removed> removed = Removed{};
    // Separates a database failure, whose text goes to the log only, from a refusal whose message
    // is written for the page.
    bool store_failed = false;
    {
        std::unique_lock gate(app->removal_gate);
        auto writer = app->db.writer.lock();
        // Checked under the same writer hold as the removal, so the kind is read from the database
        // state that the removal then changes.
        if (orphan_catalog_kind(*writer, catalog) != source::SourceKind::lightroom) {
            removed = fail(Errc::invalid_argument,
                           "orphan cleanup applies to Lightroom catalogs only");
        } else if (OrphanScan scan = compute_orphans(*writer, catalog); scan.store_error) {
            removed = fail(Errc::database, *scan.store_error);
            store_failed = true;
        } else if (!scan.readable) {
            // Without a readable catalog there is no telling which photos have left it, so nothing
            // is removed.
            removed = fail(Errc::unavailable, "catalog not readable — open it in Lightroom first");
        } else {
            for (Orphan& orphan : scan.orphans)
                keys.push_back(std::move(orphan.lr_id));
            removed = remove_orphan_rows(*writer, keys, removal_data_dir(*app));
            // By now the kind and the catalog have passed their checks, so an error from the
            // removal counts as a store failure.
            store_failed = !removed;
        }
    }
    if (!removed) {
        app->removal_progress.finish();
        if (store_failed)
            log_failure("orphan remove failed", removed.error().message);
        return removal_route_answer(nlohmann::json{
            {"ok", false},
            {"catalog", catalog},
            {"error", store_failed ? std::string(ORPHANS_NOT_REMOVED) : removed.error().message}});
    }
    delete_thumbs_reporting(app->removal_progress, app->thumbs_dir, target, keys);
    app->removal_progress.finish();
    std::fprintf(stderr, "[wrenlo] removed %llu orphan(s) from %s: %llu detections\n",
                 static_cast<unsigned long long>(removed->photos),
                 applog::escape_control(common::debug_quoted(catalog)).c_str(),
                 static_cast<unsigned long long>(removed->detections));
    state.send_ui(DataChanged{});
    return removal_route_answer(nlohmann::json{{"ok", true},
                                               {"catalog", catalog},
                                               {"images", removed->photos},
                                               {"detections", removed->detections}});
}

} // namespace server
