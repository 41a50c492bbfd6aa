// The catalog removal, progress, forget and relink routes.
#include "desktop/sources/catalog_remove.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/path_reader.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/catalog_removal.hpp"
#include "desktop/sources/removal_progress.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>

namespace server {
namespace {

// The answers of a failed store: the database's text names statements and paths, so the log
// keeps it and the page shows these.
constexpr std::string_view NOT_REMOVED =
    "The catalog could not be removed completely: Wrenlo's library refused a change. What was "
    "removed before the failure stays removed; try again to remove the rest.";
// Says that nothing was changed, so it fits only a failed read or the failure of the single DELETE
// in `handle_catalog_forget`. An operation of several steps needs a text like the one above.
constexpr std::string_view NOT_FORGOTTEN =
    "The catalog could not be forgotten: Wrenlo's library could not be read or written. Nothing "
    "was changed; try again.";
constexpr std::string_view NOT_RELINKED =
    "The new catalog path could not be saved in Wrenlo's library. Nothing was changed: the "
    "catalog keeps its old path; try again.";

// Refusals and failed operations go out with status 200 too, so the page has to look at `ok` and
// not at the HTTP status.
Response catalog_answer(const nlohmann::json& json) {
    return Response::json(200, json.dump());
}

/// `name` when present (even empty), else `catalog`, else "".
Read<std::string> catalog_target(const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    const std::optional<std::string> name = fields.text("name");
    const std::optional<std::string> catalog = fields.text("catalog");
    if (auto read = fields.finish(); !read) return std::unexpected(read.error());
    // `text` points at the optional: `*text` asks whether the field was given, `**text` is its
    // value. The length rule covers both fields, including a `catalog` that will lose to `name`.
    for (const auto& [key, text] : {std::pair{"name", &name}, std::pair{"catalog", &catalog}})
        if (*text)
            if (auto fits = check_name_length(key, **text); !fits)
                return std::unexpected(fits.error());
    // Presence decides, not content: `{"name": "", "catalog": "A"}` gives "", which the handlers
    // answer with "missing catalog name" instead of acting on A.
    return name ? *name : catalog.value_or(std::string());
}

// The two values that choose between the routes. A catalog of kind "lightroom" with 0 photos can
// only be forgotten; one with photos, or of another kind, can only be removed.
struct CatalogFacts {
    std::string kind;
    std::int64_t images = 0;
};

/// The kind and the photo count of a catalog, each with its fallback ("lightroom" without a
/// row or on an error, 0 on an error), and the first read error if any.
std::pair<CatalogFacts, std::optional<Error>> catalog_facts(db::Connection& conn,
                                                            const std::string& name) {
    CatalogFacts facts{"lightroom", 0};
    std::optional<Error> error;
    // A registry row without a kind counts as "lightroom", the same value a name without a row
    // gets.
    auto kind = conn.execute("SELECT COALESCE(kind,'lightroom') FROM catalogs WHERE name = ?",
                             {name});
    if (!kind) error = kind.error();
    else if (kind->row_count() > 0) facts.kind = kind->get_text(0, 0).value_or("lightroom");
    // Runs even when the kind could not be read, so the caller still gets a photo count where
    // there is one. If both reads fail, the error of the first is kept.
    auto count = conn.execute("SELECT COUNT(*) FROM images WHERE catalog = ?", {name});
    if (!count) {
        if (!error) error = count.error();
    } else if (count->row_count() > 0) {
        facts.images = count->get_int64(0, 0).value_or(0);
    }
    return {facts, error};
}

} // namespace

Result<Response> handle_catalog_remove(ServerState& state, const Request& request) {
    Read<std::string> target = catalog_target(request);
    if (!target) return target.error().response();
    if (target->empty())
        return catalog_answer(nlohmann::json{{"ok", false}, {"error", "missing catalog name"}});
    Result<AppState*> available = require_app(state);
    if (!available)
        return catalog_answer(nlohmann::json{
            {"ok", false}, {"catalog", *target}, {"error", available.error().message}});
    AppState* app = *available;

    // Read in a block of its own so that the writer is free again before
    // `remove_catalog_blocking`. That function waits for the source's running job, which needs the
    // writer to end, and then locks the writer itself.
    CatalogFacts facts;
    {
        auto writer = app->db.writer.lock();
        facts = catalog_facts(*writer, *target).first;
    }
    // There is nothing to take out here but a registry row, so the hint names the route that drops
    // it. A name found in no table ends here as well, since its facts are "lightroom" and 0.
    if (facts.kind == "lightroom" && facts.images == 0)
        return catalog_answer(nlohmann::json{
            {"ok", false}, {"error", "never_analysed"}, {"hint", "/catalog/forget"}});

    // Handlers run on the frame's blocking threads: the removal runs here while the request
    // waits.
    Result<Removed> removed = Removed{};
    // An exception leaves `remove_catalog_blocking` without passing its `finish()` calls, and the
    // progress record would go on showing a removal. The handler closes the record and turns the
    // exception into an ordinary failure, so both kinds share the log line and the answer below.
    try {
        removed = remove_catalog_blocking(state, *target);
    } catch (const std::exception& e) {
        app->removal_progress.finish();
        removed = fail(Errc::internal, std::string("removal task panicked: ") + e.what());
    }
    if (!removed) {
        std::fprintf(stderr, "[wrenlo] catalog remove %s FAILED: %s\n",
                     applog::escape_control(common::debug_quoted(*target)).c_str(),
                     applog::escape_control(removed.error().message).c_str());
        return catalog_answer(
            nlohmann::json{{"ok", false}, {"catalog", *target}, {"error", NOT_REMOVED}});
    }
    state.send_ui(DataChanged{});
    return catalog_answer(nlohmann::json{{"ok", true},
                                         {"catalog", *target},
                                         {"images", removed->photos},
                                         {"detections", removed->detections}});
}

// Asks for neither the writer nor the removal gate, both of which a running removal holds for long
// stretches. Without an app state the answer is a default snapshot, not an error.
Result<Response> handle_catalog_remove_progress(ServerState& state, const Request&) {
    AppState* app = state.app();
    const RemovalSnapshot snapshot = app ? app->removal_progress.snapshot() : RemovalSnapshot{};
    return Response::json(200, removal_snapshot_json(snapshot).dump());
}

Result<Response> handle_catalog_forget(ServerState& state, const Request& request) {
    Read<std::string> target = catalog_target(request);
    if (!target) return target.error().response();
    if (target->empty())
        return catalog_answer(nlohmann::json{{"ok", false}, {"error", "missing catalog name"}});
    Result<AppState*> available = require_app(state);
    if (!available)
        return catalog_answer(nlohmann::json{{"ok", false}, {"error", available.error().message}});
    AppState* app = *available;

    std::pair<CatalogFacts, std::optional<Error>> read;
    {
        auto writer = app->db.writer.lock();
        read = catalog_facts(*writer, *target);
    }
    // Unreadable facts delete nothing: the catalog might hold photos.
    if (read.second) {
        log_failure("catalog forget failed", read.second->message);
        return catalog_answer(nlohmann::json{{"ok", false}, {"error", NOT_FORGOTTEN}});
    }
    // Points into `read`, which lives until the end of the handler.
    const CatalogFacts* facts = &read.first;
    // The reverse of the test in `handle_catalog_remove`. A Lightroom catalog with 3 photos is
    // refused for its count, an empty folder source for its kind; both values go into the answer
    // so the page can tell which it was.
    if (facts->images > 0 || facts->kind != "lightroom")
        return catalog_answer(nlohmann::json{{"ok", false},
                                             {"error", "not_forgettable"},
                                             {"images", facts->images},
                                             {"kind", facts->kind}});
    {
        auto writer = app->db.writer.lock();
        // Only the registry row goes. A name without a row matches nothing, which is no error, so
        // the answer is still `ok`.
        auto deleted = writer->execute("DELETE FROM catalogs WHERE name = ?", {*target});
        if (!deleted) {
            log_failure("catalog forget failed", deleted.error().message);
            return catalog_answer(nlohmann::json{{"ok", false}, {"error", NOT_FORGOTTEN}});
        }
    }
    state.send_ui(DataChanged{});
    std::fprintf(stderr, "[wrenlo] forgot catalog %s (0 image, rien supprimé)\n",
                 applog::escape_control(common::debug_quoted(*target)).c_str());
    return catalog_answer(nlohmann::json{{"ok", true}, {"catalog", *target}});
}

Result<Response> handle_catalog_relink(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string name = fields.required_text("name");
    const std::string raw_path = fields.required_text("path");
    if (auto read = fields.finish(); !read) return read.error().response();
    // From here on only the path given back by the reader is used: it is checked, probed, stored,
    // logged and returned, and `raw_path` is not looked at again.
    auto clean = read_request_path("path", raw_path);
    if (!clean) return clean.error().response();
    const std::string& path = *clean;
    if (name.empty() || path.empty())
        return catalog_answer(nlohmann::json{{"ok", false}, {"error", "missing name or path"}});
    // Checked before the app state and the database are touched, so a refused path leaves the
    // registry row and the reachability record as they were.
    if (!catalogue_lrcat_valide(path))
        return catalog_answer(nlohmann::json{{"ok", false}, {"error", "not_a_catalog"}});
    Result<AppState*> available = require_app(state);
    if (!available)
        return catalog_answer(nlohmann::json{{"ok", false}, {"error", available.error().message}});
    AppState* app = *available;

    // The overload with an error code reports a failed probe without throwing. A failed probe
    // stops nothing: the path is stored all the same and the answer carries `reachable: false`.
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    const bool exists = !ec;
    // Passes the result to the reachability record that the catalog list also reads.
    app->reachability->record(path, exists);
    {
        auto writer = app->db.writer.lock();
        // A known name only has its path replaced; its kind and its `last_seen` stay. An unknown
        // name gets a new row, in which this statement sets no kind.
        auto stored = writer->execute("INSERT INTO catalogs (name, path, last_seen) VALUES (?, ?, "
                                      "now()) ON CONFLICT (name) DO UPDATE SET path = "
                                      "EXCLUDED.path",
                                      {name, path});
        // A path not stored is not reported as relinked, and the open catalog keeps its path.
        if (!stored) {
            log_failure("catalog relink failed", stored.error().message);
            return catalog_answer(nlohmann::json{{"ok", false}, {"error", NOT_RELINKED}});
        }
    }
    // The state keeps its own copy of the open catalog's path, so it has to follow the stored one.
    // When another catalog is open, its path must not be overwritten.
    if (const std::optional<std::string> open = app->lr_open_catalog.get(); open && *open == name)
        app->lr_catalog_path.set(path);
    std::fprintf(stderr, "[wrenlo] relinked catalog %s → %s (exists=%s)\n",
                 applog::escape_control(common::debug_quoted(name)).c_str(),
                 applog::escape_control(path).c_str(), exists ? "true" : "false");
    return catalog_answer(
        nlohmann::json{{"ok", true}, {"name", name}, {"path", path}, {"reachable", exists}});
}

} // namespace server
