// The loose-file drop routes.
#include "desktop/sources/independent_drop.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/sources/dropped_path.hpp"
#include "desktop/sources/independent_ingest.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/sources/removal_progress.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/sources/track_source.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace server {
namespace {

// Request bodies are read first, and only a malformed one gets a rejection; later failures are
// answered with status 200 and "ok": false. Dropped paths are trimmed, then checked against the
// disk, before the classify route sorts them or the add route queues them as one job. The add
// route only reports which files are known; storing is left to the queued job. The last-drop route
// reads back the newest session of such a job, and the removal route deletes a photo's rows before
// its thumbnails.
constexpr std::size_t kDropIdsShown = 8;

// The answers of a failed store: the database's text names statements and paths, so the log
// keeps it and the page shows these.
constexpr std::string_view LAST_DROP_NOT_READ =
    "The last drop could not be read from Wrenlo's library. Nothing was changed; try again.";
constexpr std::string_view PHOTO_NOT_REMOVED =
    "The photo could not be removed: Wrenlo's library refused the change. Nothing was removed; "
    "try again.";

Response drop_answer(const nlohmann::json& json) {
    return Response::json(200, json.dump());
}

/// The body's `paths`, trimmed of Unicode white space, blanks dropped, in order.
std::vector<std::string> drop_trimmed(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        // A path of white space alone disappears here without a refusal, so a list of blanks comes
        // out empty and the add route answers "no paths".
        std::string_view trimmed = common::trim_unicode(path);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

/// Splits `paths` into those that may be taken and the refused ones, each refusal as
/// {"path", "error"} (the path shown with any NUL byte as U+FFFD).
std::vector<std::string> drop_accepted(std::vector<std::string> paths, bool folders,
                                       nlohmann::json& refused) {
    std::vector<std::string> out;
    for (std::string& path : paths) {
        // `refused` is appended to, not replaced, so the caller must pass a JSON array. Accepted
        // and refused paths each keep their order from the request.
        if (auto why = dropped_path_refusal(path, folders)) {
            std::string shown;
            for (char c : path) shown += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
            refused.push_back({{"path", std::move(shown)}, {"error", *why}});
            continue;
        }
        out.push_back(std::move(path));
    }
    return out;
}

/// Reads `paths` of a JSON body; the rejection when the body or the member is not right.
Read<std::vector<std::string>> drop_paths(const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    std::vector<std::string> paths = fields.required_text_list("paths");
    // The list read above counts only once finish() has accepted the body, so nothing may use it
    // before this line.
    if (auto read = fields.finish(); !read) return std::unexpected(read.error());
    return paths;
}

/// Whether the final name's extension (after a last dot that does not start the name) is
/// "lrcat" in any ASCII case.
bool drop_names_catalog(std::string_view path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".lrcat" is no catalog, while
    // "Trip.v2.LRCAT" is one, because only the text after the last dot is compared.
    if (dot == std::string::npos || dot == 0) return false;
    return common::equals_ascii_nocase(std::string_view(name).substr(dot + 1), "lrcat");
}

Result<std::int64_t> drop_count(db::Connection& conn, std::string_view sql,
                                const std::vector<db::Param>& params) {
    auto rows = conn.execute(sql, params);
    if (!rows) return std::unexpected(rows.error());
    // No row and a NULL value both count as 0; a failed query stays an error so that callers can
    // tell it from a true zero.
    if (rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

// A read of the last drop that failed: the library's text to the log, the page a sentence. A
// count read as 0 would tell the page the drop holds nothing identified.
Response last_drop_not_read(std::string_view text) {
    log_failure("last drop not read", text);
    return drop_answer(nlohmann::json{{"ok", false}, {"error", LAST_DROP_NOT_READ}});
}

} // namespace

Result<Response> handle_classify_drop(ServerState&, const Request& request) {
    Read<std::vector<std::string>> paths = drop_paths(request);
    if (!paths) return paths.error().response();
    nlohmann::json folders = nlohmann::json::array();
    nlohmann::json catalogs = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json refused = nlohmann::json::array();
    // The whole list is checked before the first pass of the loop, so `refused` is complete by
    // then and the body sees only paths that existed at that moment.
    for (const std::string& path : drop_accepted(drop_trimmed(*paths), true, refused)) {
        std::error_code ec;
        // The folder test must come first: a folder named "old.lrcat" belongs to the folders. If
        // the path can no longer be read, is_directory gives false and the name alone decides.
        if (std::filesystem::is_directory(path, ec)) folders.push_back(path);
        else if (drop_names_catalog(path)) catalogs.push_back(path);
        else files.push_back(path);
    }
    nlohmann::json answer{
        {"ok", true}, {"folders", folders}, {"catalogs", catalogs}, {"files", files}};
    if (!refused.empty()) answer["refused"] = std::move(refused);
    return drop_answer(answer);
}

nlohmann::json handle_independent_add(const ServerState& state,
                                      const std::vector<std::string>& paths) {
    // The import switch is tested before any path is looked at, so a source that is turned off
    // gives the same answer whatever was dropped.
    if (!import_on(state, source::SourceKind::independent))
        return forbidden_source(source::SourceKind::independent);
    std::vector<std::string> trimmed = drop_trimmed(paths);
    if (trimmed.empty()) return nlohmann::json{{"ok", false}, {"error", "no paths"}};
    // Devices, relative or missing paths are refused here, before anything is queued.
    nlohmann::json refused = nlohmann::json::array();
    trimmed = drop_accepted(std::move(trimmed), true, refused);
    if (trimmed.empty())
        return nlohmann::json{{"ok", false},
                              {"error", "no path names an existing file or folder"},
                              {"refused", std::move(refused)}};
    Result<AppState*> available = require_app(state);
    if (!available) return nlohmann::json{{"ok", false}, {"error", available.error().message}};
    AppState* app = *available;

    // An unsupported path gives no item, yet it stays in `trimmed`: it is part of `count` and of
    // the job, but can never be reported as already known.
    const std::vector<source_scan::IngestItem> items = independent_items(trimmed);
    std::set<std::string> known;
    {
        // The writer is held only for this read and released at the end of the block, before the
        // job is queued and dispatched.
        auto writer = app->db.writer.lock();
        known = known_independent_ids(*writer);
    }
    std::vector<std::string> already;
    // Known files are reported, not taken out of the job; the ingest run looks the ids up again
    // itself, since the library may change while the job waits.
    for (const source_scan::IngestItem& item : items)
        if (known.contains(item.lr_id)) already.push_back(item.lr_id);

    // The count must be taken here, because the next statement moves `trimmed` into the job and
    // leaves nothing to count.
    const std::size_t count = trimmed.size();
    const std::uint64_t id =
        state.enqueue_batch_in_chain("independent", std::string(kIndependentCatalog),
                                     Independent{std::move(trimmed)}, std::nullopt);
    // `queued` is asked after this attempt to dispatch, so it tells whether the job is still
    // waiting then, not merely that it was put in the queue.
    try_dispatch_next(state);
    // Only the id list is cut: with 20 known files "alreadyKnown" is 20 and "alreadyKnownIds"
    // holds the first 8, in drop order.
    const std::size_t shown = std::min(already.size(), kDropIdsShown);
    nlohmann::json answer{
        {"ok", true},
        {"count", count},
        {"queued", state.is_queued(id)},
        {"alreadyKnown", already.size()},
        {"alreadyKnownIds", std::vector<std::string>(already.begin(), already.begin() + shown)}};
    if (!refused.empty()) answer["refused"] = std::move(refused);
    return answer;
}

Result<Response> handle_independent_add_tracked(ServerState& state, const Request& request) {
    Read<std::vector<std::string>> paths = drop_paths(request);
    if (!paths) return paths.error().response();
    const nlohmann::json answer = handle_independent_add(state, *paths);
    // The answer is handed over whatever its "ok" says, refusals included.
    track_source("independent", answer);
    return drop_answer(answer);
}

Result<Response> handle_independent_last_drop(ServerState& state, const Request&) {
    AppState* app = state.app();
    const nlohmann::json empty{
        {"ok", true}, {"sessionId", nullptr}, {"count", 0}, {"lrIds", nlohmann::json::array()}};
    // Without an application the page gets the same answer as a library that has no drop yet, so
    // it needs no extra case.
    if (app == nullptr) return drop_answer(empty);
    auto reader = app->db.read_pool.lock();
    db::Connection& conn = reader.conn();

    // The highest session id stands for the newest drop; sessions of the same catalog that come
    // from another source are passed over.
    auto session = conn.execute("SELECT id FROM sessions WHERE catalog = ? AND source = "
                                "'independent_drop' ORDER BY id DESC LIMIT 1",
                                {std::string(kIndependentCatalog)});
    if (!session) return last_drop_not_read(session.error().message);
    if (session->row_count() == 0) return drop_answer(empty);
    const std::optional<std::int64_t> session_id = session->get_int64(0, 0);
    if (!session_id) return drop_answer(empty);
    const double threshold =
        app->settings.with([](const ServerSettings& s) { return double(s.rtdetr_min_confidence); });

    // Both counts bind these in the same order, session first and threshold second, so their
    // placeholders must stay in that order.
    const std::vector<db::Param> params{*session_id, threshold};
    // Photos are counted, not detections: three identified birds in one photo add 1. A detection
    // without a confidence passes the threshold, but at a threshold of 0.5 one with 0.4 is left
    // out even when validated. COALESCE on the state matters because a NULL compared with
    // 'rejected' would give NULL and drop a detection that has candidates but no state.
    const Result<std::int64_t> identified = drop_count(
        conn,
        "SELECT COUNT(DISTINCT d.image_id) FROM detections d JOIN images i ON i.id = d.image_id "
        "WHERE i.session_id = ? AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) "
        "AND (((d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]', 'null')) OR "
        "d.validated_species IS NOT NULL OR d.state IN ('validated','overridden')) AND "
        "COALESCE(d.state, '') <> 'rejected')",
        params);
    if (!identified) return last_drop_not_read(identified.error().message);
    // This count does not exclude what the previous one took, so one photo can be in both and the
    // two must not be added up.
    const Result<std::int64_t> insect_held = drop_count(
        conn,
        "SELECT COUNT(DISTINCT d.image_id) FROM detections d JOIN images i ON i.id = d.image_id "
        "WHERE i.session_id = ? AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) "
        "AND COALESCE(d.insect_gated, FALSE)",
        params);
    if (!insect_held) return last_drop_not_read(insect_held.error().message);

    auto statement = conn.prepare("SELECT lr_id FROM images WHERE session_id = ? ORDER BY id");
    if (!statement) return last_drop_not_read(statement.error().message);
    if (auto bound = statement->bind_all({*session_id}); !bound)
        return last_drop_not_read(bound.error().message);
    auto rows = statement->execute();
    if (!rows) return last_drop_not_read(rows.error().message);
    std::vector<std::string> ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) ids.push_back(std::move(*id));
    // "count" below is the full number of ids read, while "lrIds" shows at most the first 8 in the
    // order of their row ids.
    const std::size_t shown = std::min(ids.size(), kDropIdsShown);
    return drop_answer(
        nlohmann::json{{"ok", true},
                       {"sessionId", *session_id},
                       {"count", ids.size()},
                       {"identified", *identified},
                       {"insectHeld", *insect_held},
                       {"lrIds", std::vector<std::string>(ids.begin(), ids.begin() + shown)}});
}

Result<Response> handle_independent_remove_photo(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string raw = fields.required_text("lr_id");
    if (auto read = fields.finish(); !read) return read.error().response();
    // The length is checked on the raw text, so white space that the next step trims away still
    // counts towards the limit.
    if (auto fits = check_name_length("lr_id", raw); !fits) return fits.error().response();
    const std::string lr_id(common::trim_unicode(raw));
    if (lr_id.empty()) return drop_answer(nlohmann::json{{"ok", false}, {"error", "missing lr_id"}});
    Result<AppState*> available = require_app(state);
    if (!available)
        return drop_answer(nlohmann::json{{"ok", false}, {"error", available.error().message}});
    AppState* app = *available;

    // Declared outside the block so that the outcome outlives both locks; the empty value is a
    // placeholder that the removal overwrites.
    Result<Removed> removed = Removed{};
    {
        // The gate is taken exclusively and before the writer. Code that needs both must keep this
        // order, or two threads could each hold one and wait for the other.
        std::unique_lock gate(app->removal_gate);
        auto writer = app->db.writer.lock();
        removed = remove_images_by_lr_ids(*writer, std::span<const std::string>(&lr_id, 1));
    }
    if (!removed) {
        log_failure("dropped photo not removed", removed.error().message);
        return drop_answer(nlohmann::json{{"ok", false}, {"error", PHOTO_NOT_REMOVED}});
    }
    // Thumbnails go only after the rows are gone and the locks released: a failed removal has
    // returned above, so a photo still in the library keeps its thumbnails.
    delete_photo_thumbs(app->thumbs_dir, lr_id);
    state.send_ui(DataChanged{});
    return drop_answer(nlohmann::json{
        {"ok", true}, {"images", removed->photos}, {"detections", removed->detections}});
}

} // namespace server
