// The capture-date routes: one transaction for the change, the follow-up after the writer.
#include "desktop/sources/capture_date_routes.hpp"

#include "core/capture_date/date_change.hpp"
#include "core/capture_date/date_snapshot.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/ingest/classify_photo.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <variant>

namespace server {
namespace dates = ::capture_date;
namespace {

using Restore = std::vector<dates::DateSnapshot>;
/// A date change, or writing earlier snapshots back.
using Change = std::variant<dates::DateChange, Restore>;

// The body as read, before `decide` settles what it asks for. The optionals tell a given value
// from an absent one, so a shift of 0 seconds still counts as a request.
struct CaptureDateBody {
    std::vector<std::string> lr_ids;
    std::optional<std::string> set;
    std::optional<std::int64_t> shift_seconds;
    bool revert = false;
    std::optional<Restore> restore;
};

Read<CaptureDateBody> read_capture_body(const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return std::unexpected(json.error());
    JsonFields fields(*json);
    CaptureDateBody body;
    body.lr_ids = fields.text_list("lrIds").value_or(std::vector<std::string>{});
    body.set = fields.text("set");
    body.shift_seconds = fields.int64("shiftSeconds");
    body.revert = fields.boolean("revert").value_or(false);
    const std::optional<std::vector<nlohmann::json>> restore = fields.object_list("restore");
    // Nothing read above is acted on until `finish` reports no error; the snapshots are converted
    // only after it.
    if (auto read = fields.finish(); !read) return std::unexpected(read.error());
    if (restore) {
        // An empty list still counts as a restore. `decide` then finds no ids in it and the
        // handler answers "no_photos".
        body.restore.emplace();
        for (const nlohmann::json& item : *restore) {
            auto snap = dates::snapshot_from_json(item);
            // One unreadable snapshot rejects the whole body, before anything is written.
            if (!snap) return std::unexpected(body_shape_rejection(snap.error().message));
            body.restore->push_back(std::move(*snap));
        }
    }
    return body;
}

constexpr std::string_view NOT_CHANGED =
    "The capture dates could not be changed: Wrenlo's library refused the change. No photo was "
    "changed.";
constexpr std::string_view FACTS_NOT_READ =
    "The capture dates could not be read: Wrenlo's library could not be read. Try again.";

Response failed(int status, std::string_view error) {
    return Response::json(status, nlohmann::json{{"ok", false}, {"error", error}}.dump());
}

/// The change the body asks for with its photos, or the 400 code refusing it.
std::variant<std::pair<Change, std::vector<std::string>>, std::string_view>
decide(CaptureDateBody body) {
    // A restore takes precedence: "set", "shiftSeconds" and "revert" are not looked at, and the
    // photos come from the snapshots instead of "lrIds".
    if (body.restore) {
        // The ids are copied out before the snapshots are moved into the change.
        std::vector<std::string> ids;
        for (const dates::DateSnapshot& snap : *body.restore)
            ids.push_back(snap.lr_id);
        return std::pair{Change{std::move(*body.restore)}, std::move(ids)};
    }
    // Exactly one request must remain. "set" together with "revert" gives 2 and is refused, and so
    // is a body with none, which gives 0.
    const int asked = int(body.set.has_value()) + int(body.shift_seconds.has_value()) +
                      int(body.revert);
    if (asked != 1) return std::string_view("one_of_set_shift_revert_restore");
    // Revert is only the starting value: with exactly one request made, it stands unless one of
    // the next two lines replaces it.
    dates::DateChange change = dates::Revert{};
    if (body.set) change = dates::SetDate{std::move(*body.set)};
    if (body.shift_seconds) change = dates::ShiftSeconds{*body.shift_seconds};
    return std::pair{Change{std::move(change)}, std::move(body.lr_ids)};
}

/// What a committed change hands to the answer.
struct Written {
    // `before` is read for the ids asked for, while `changed` names the photos the change reports
    // as altered; the handler combines the two.
    std::vector<dates::DateSnapshot> before;
    std::vector<std::string> changed;
};

/// Snapshots, change and ranking reset in one transaction, then the journal rows.
Result<Written> write_change(db::Connection& conn, const Change& change,
                             const std::vector<std::string>& ids) {
    // Each early return below leaves before `commit`, so a failure at any step commits nothing.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    Written out;
    // Must run ahead of the change, or the snapshots would hold the new dates and could not be
    // used to go back.
    auto before = dates::snapshots(conn, ids);
    if (!before) return std::unexpected(before.error());
    out.before = std::move(*before);
    // A restore carries its photos within its snapshots, so `ids` is passed only to the other
    // kinds of change.
    auto changed = std::holds_alternative<Restore>(change)
                       ? dates::restore(conn, std::get<Restore>(change))
                       : dates::apply(conn, ids, std::get<dates::DateChange>(change));
    if (!changed) return std::unexpected(changed.error());
    out.changed = std::move(*changed);
    // Runs inside the same transaction, so new dates are never committed while the old candidates
    // remain. Only photos that changed are reset.
    auto image_ids = reset_date_ranking(conn, out.changed);
    if (!image_ids) return std::unexpected(image_ids.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    // Comes after the commit, so no journal row describes a change that was refused. The caller
    // still holds the writer here.
    journal::record_changes_for_images(conn, *image_ids, journal::capture_date_changed);
    return out;
}

} // namespace

Response bad(std::string_view code) { return failed(400, code); }

Result<std::vector<std::int64_t>> reset_date_ranking(db::Connection& conn,
                                                     std::span<const std::string> lr_ids) {
    std::vector<std::int64_t> image_ids;
    // Keeps each statement's parameter list bounded. Were the chunk size 500, 1200 ids would go as
    // 500, 500 and 200. An empty list runs no statement and succeeds with no ids.
    for (std::size_t start = 0; start < lr_ids.size(); start += dates::chunk_size) {
        const auto chunk = lr_ids.subspan(start, std::min(dates::chunk_size, lr_ids.size() - start));
        const std::vector<db::Param> params(chunk.begin(), chunk.end());
        // Only placeholders are joined into the SQL text; the ids themselves are bound through
        // `params`, which serves both statements.
        const std::string list = db::placeholders(chunk.size());
        auto reset = conn.execute("UPDATE detections SET candidates_geo = NULL WHERE image_id IN "
                                  "(SELECT id FROM images WHERE lr_id IN (" + list + "))",
                                  params);
        if (!reset) return std::unexpected(reset.error());
        auto rows = conn.execute("SELECT id FROM images WHERE lr_id IN (" + list + ")", params);
        if (!rows) return std::unexpected(rows.error());
        // The result need not match `lr_ids` in length or order: an id without an image adds
        // nothing, and the query sets no order.
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) image_ids.push_back(*id);
    }
    return image_ids;
}

void capture_date_changed(const ServerState& state, std::span<const std::string> lr_ids) {
    // The outcome of the refresh is ignored because the dates are already committed. The interface
    // is notified even when no photo changed.
    if (!lr_ids.empty()) (void)refresh_geo_verdicts_for_photos(state, lr_ids);
    state.send_ui(DataChanged{});
}

Result<Response> handle_capture_date(ServerState& state, const Request& request) {
    Read<CaptureDateBody> body = read_capture_body(request);
    if (!body) return body.error().response();
    auto decided = decide(std::move(*body));
    if (const auto* code = std::get_if<std::string_view>(&decided)) return bad(*code);
    // These names refer into `decided`, which must stay alive as long as they are used.
    auto& [change, ids] = std::get<0>(decided);
    // Also covers a restore without snapshots, and answers before the library is needed.
    if (ids.empty()) return bad("no_photos");
    Result<AppState*> available = require_app(state);
    if (!available) return failed(500, available.error().message);
    AppState* app = *available;

    // Starts as an empty success only so that it can be assigned inside the block and read after
    // it.
    Result<Written> written = Written{};
    {
        // The block ends the writer's lock before the follow-up below, so other writers need not
        // wait for the verdicts to be refreshed.
        auto writer = app->db.writer.lock();
        written = write_change(*writer, change, ids);
    }
    if (!written) {
        const std::string& text = written.error().message;
        // The prefix separates a value the caller can correct, answered 400 with its code, from a
        // library failure, answered 500 with the general text.
        return text.starts_with("invalid_") ? bad(text)
                                            : failed(500, logged_failure(NOT_CHANGED, text));
    }
    capture_date_changed(state, written->changed);

    const std::unordered_set<std::string> changed(written->changed.begin(),
                                                  written->changed.end());
    nlohmann::ordered_json previous = nlohmann::ordered_json::array();
    // Photos that were asked for but did not change are left out, so undoing with this list
    // touches only what this request altered.
    for (const dates::DateSnapshot& snap : written->before)
        if (changed.contains(snap.lr_id)) previous.push_back(dates::to_json(snap));
    nlohmann::ordered_json answer;
    answer["ok"] = true;
    answer["written"] = written->changed.size();
    // With 10 ids and 7 changed this gives 3. The subtraction is unsigned, so `min` makes it 0
    // instead of a huge number should more photos change than were listed.
    answer["skipped"] = ids.size() - std::min(ids.size(), written->changed.size());
    answer["previous"] = std::move(previous);
    return Response::json(200, answer.dump());
}

Result<Response> handle_capture_date_facts(ServerState& state, const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return json.error().response();
    JsonFields fields(*json);
    // Unlike a change request, an empty list is not refused here; it goes on to `dates::facts`.
    const std::vector<std::string> ids =
        fields.text_list("lrIds").value_or(std::vector<std::string>{});
    if (auto read = fields.finish(); !read) return read.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return failed(500, available.error().message);
    AppState* app = *available;
    Result<dates::DateFacts> facts = dates::DateFacts{};
    {
        // Reads through the interactive pool and so does not take the writer's lock; the
        // connection is given back before the answer is built.
        auto conn = app->db.interactive_pool.lock();
        facts = dates::facts(*conn, ids);
    }
    if (!facts) return failed(500, logged_failure(FACTS_NOT_READ, facts.error().message));
    nlohmann::ordered_json answer;
    answer["ok"] = true;
    answer["facts"] = dates::to_json(*facts);
    return Response::json(200, answer.dump());
}

} // namespace server
