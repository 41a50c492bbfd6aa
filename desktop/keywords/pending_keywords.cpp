// The parked keyword backlog as the sync banner sees it: listing, replay, tally and clear.
#include "desktop/keywords/pending_keywords.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/keyword_rewrite/rewrite.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/flush_planners.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/metadata/lr_location_action.hpp"
#include "desktop/keywords/pending_keywords_rebuild.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

namespace server {

namespace {

// Lists, replays, tallies and clears the keyword operations parked in `pending_keywords` until
// their catalog can take them. A flush reads one catalog's rows in id order, weighs each against
// the live marks of newer ops, sets up the tally in `keyword_deliveries`, queues the surviving
// actions and then removes the handled rows. The status handler reads that tally, which
// acknowledgements and parking advance. Rows leave the table through a rebuild that keeps the
// others, followed by pruning the live marks and a checkpoint.
struct ParkedRow {
    // Gives the replay order, and is compared with the `seq` of live marks to tell which op is
    // newer.
    std::int64_t id = 0;
    std::string lr_id;
    // "fields", "location", "rewrite" or "remove"; the flush treats any other text as a keyword
    // write.
    std::string op;
    // JSON text: a list of strings for writes and removals, an object form for "rewrite". A NULL
    // column is read as an empty text.
    std::string keywords;
};

// Reads the whole table and filters by catalog afterwards. A failed read gives an empty list, so a
// flush then replays and removes nothing. The writer is locked for this call alone.
std::vector<ParkedRow> parked_rows_of(AppState& app, const std::string& catalog) {
    std::vector<ParkedRow> out;
    auto writer = app.db.writer.lock();
    auto rows = writer->execute(
        "SELECT id, lr_id, op, keywords, catalog FROM pending_keywords ORDER BY id");
    if (!rows) {
        std::fprintf(stderr, "[wrenlo] pending_keywords query_map error: %s\n",
                     rows.error().message.c_str());
        return out;
    }
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lr_id = rows->get_text(r, 1);
        auto op = rows->get_text(r, 2);
        auto row_catalog = rows->get_text(r, 4);
        // A row without an id, photo, op or catalog is logged and skipped. It never reaches the
        // flush's drop list, so it stays in the table. NULL keywords are tolerated.
        if (!id || !lr_id || !op || !row_catalog) {
            std::fprintf(stderr, "[wrenlo] pending_keywords row decode error: row %zu has a NULL "
                                 "column\n", r);
            continue;
        }
        if (*row_catalog != catalog) continue;
        out.push_back({*id, std::move(*lr_id), std::move(*op), rows->get_text(r, 3).value_or("")});
    }
    return out;
}

// All or nothing: ["a", 1] gives an empty list, not ["a"], and so does text that is not JSON,
// because the parser is told not to throw. The flush drops rows whose list comes out empty.
std::vector<std::string> parked_text_list(std::string_view text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : parsed) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

Response pending_keywords_answer(const nlohmann::json& body) {
    return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

// Decides what becomes of a parked row, given the ops on the same photo that reached Lightroom.
// Marks with `seq` up to the row's `id` are older and are ignored; with none newer, the row is
// replayed as it stands.
ParkedFate parked_fate(std::int64_t id, std::string_view op, const std::vector<std::string>& keywords,
                       const std::vector<LiveMark>& marks) {
    std::set<std::string, std::less<>> later;
    // Kept apart from `later`, since a newer mark may carry no keywords and still forces a parked
    // rewrite to be planned again.
    bool any_later = false;
    for (const LiveMark& mark : marks) {
        if (mark.seq <= id) continue;
        any_later = true;
        // A live rewrite replaces every keyword the parked row could touch.
        if (mark.op == "rewrite") return {ParkedFate::Skip{}};
        later.insert(mark.keywords.begin(), mark.keywords.end());
    }
    if (!any_later) return {ParkedFate::Replay{}};
    // A removal must not take away a keyword that a newer op touched. Parked [a, b] with b in a
    // newer mark is trimmed to [a]; with both in newer marks nothing is left and the row is
    // skipped.
    if (op == "remove") {
        std::vector<std::string> kept;
        for (const auto& keyword : keywords)
            if (!later.contains(keyword)) kept.push_back(keyword);
        if (kept.empty()) return {ParkedFate::Skip{}};
        if (kept.size() < keywords.size()) return {ParkedFate::Trim{std::move(kept)}};
        return {ParkedFate::Replay{}};
    }
    // The parked rewrite was worked out before the newer op, so replaying it would overwrite that
    // op's result. It has to be planned afresh. A newer rewrite has already led to Skip above.
    if (op == "rewrite") return {ParkedFate::Replan{}};
    // For a write the last keyword alone decides: parked [Animals, Birds, Robin] is skipped when a
    // newer mark has Robin, but replayed when it has just Birds.
    if (!keywords.empty() && later.contains(keywords.back())) return {ParkedFate::Skip{}};
    return {ParkedFate::Replay{}};
}

// Splits off the root node that a parked list may carry as its first entry, behind `ROOT_MARKER`.
// Marker plus "Nature" followed by "robin" gives root "Nature" and [robin]. A bare marker gives an
// empty root, which differs from no root at all: the flush falls back to the current setting just
// for the latter.
std::pair<std::optional<std::string>, std::vector<std::string>>
unpark_root(std::vector<std::string> list) {
    if (list.empty() || !list.front().starts_with(ROOT_MARKER)) return {std::nullopt, std::move(list)};
    std::string root = list.front().substr(ROOT_MARKER.size());
    list.erase(list.begin());
    return {std::move(root), std::move(list)};
}

// Works on the rows read at the start. A row ends in one of four ways: replayed, superseded
// (removed and counted), unreadable (removed, not counted), or left parked because its planner is
// not available.
nlohmann::json handle_pending_keywords_flush(const ServerState& state, const std::string& catalog) {
    AppState* app = state.app();
    nlohmann::json answer = {{"ok", true}, {"ops", 0}, {"photos", 0}, {"superseded", 0}};
    if (app == nullptr) return answer;

    const std::vector<ParkedRow> rows = parked_rows_of(*app, catalog);
    std::map<std::string, std::vector<LiveMark>> marks;
    {
        auto writer = app->db.writer.lock();
        marks = load_live_marks(*writer, catalog);
    }
    const std::string current_root = app->settings.with(
        [](const ServerSettings& s) { return std::string(common::trim_unicode(s.keyword_root_node)); });
    // Either planner may be empty. Rows that need an absent one are skipped before they reach
    // `drop`, so a later flush can still handle them.
    const FieldsPlanner fields_planner = lr_fields_planner();
    const RewriteReplanner replanner = rewrite_replanner();

    std::uint64_t superseded = 0;
    std::vector<std::int64_t> drop;
    std::vector<PendingAction> replay;
    std::map<std::string, std::uint64_t> outstanding;
    const std::vector<LiveMark> no_marks;
    for (const ParkedRow& row : rows) {
        auto found = marks.find(row.lr_id);
        const std::vector<LiveMark>& photo_marks = found == marks.end() ? no_marks : found->second;
        std::optional<PendingAction> action;
        if (row.op == "fields" || row.op == "location") {
            if (row.op == "fields" && !fields_planner) continue; // stays parked, not counted
            // A planner that returns no action makes the row count as superseded, and it is
            // removed.
            action = row.op == "fields" ? fields_planner(state, row.lr_id)
                                        : lr_location_action(state, row.lr_id);
        } else if (row.op == "rewrite") {
            const auto parsed = nlohmann::json::parse(row.keywords, nullptr, false);
            auto wire = keyword_rewrite::rewrite_wire_from_json(parsed);
            if (parsed.is_discarded() || !wire) {
                drop.push_back(row.id);
                continue;
            }
            // The keyword list is left empty because `parked_fate` does not look at it for a
            // rewrite. A Skip verdict matches neither branch below and leaves `action` empty.
            const ParkedFate fate = parked_fate(row.id, row.op, {}, photo_marks);
            if (std::holds_alternative<ParkedFate::Replan>(fate.verdict)) {
                if (!replanner) continue; // stays parked, not counted
                action = replanner(state, row.lr_id, catalog, !wire->mark.empty());
            } else if (std::holds_alternative<ParkedFate::Replay>(fate.verdict)) {
                action = PendingAction::RewriteKeywords{row.lr_id, std::move(*wire)};
            }
        } else {
            auto [root, rest] = unpark_root(parked_text_list(row.keywords));
            // Covers malformed text as well as a list holding nothing but its root. The row is
            // removed without being counted as superseded.
            if (rest.empty()) {
                drop.push_back(row.id);
                continue;
            }
            const ParkedFate fate = parked_fate(row.id, row.op, rest, photo_marks);
            if (const auto* trim = std::get_if<ParkedFate::Trim>(&fate.verdict)) rest = trim->keywords;
            if (!std::holds_alternative<ParkedFate::Skip>(fate.verdict)) {
                // A removal uses the root it was parked with, and the current setting if it has
                // none, so a later change of the setting does not redirect it.
                if (row.op == "remove")
                    action = PendingAction::RemoveKeywords{row.lr_id, std::move(rest),
                                                           root ? *root : current_root};
                else
                    action = PendingAction::WriteKeywords{row.lr_id, std::move(rest)};
            }
        }
        // Reached by replayed and superseded rows alike; the rows meant to stay parked have left
        // the loop before this.
        drop.push_back(row.id);
        if (!action) {
            ++superseded;
            continue;
        }
        // Counts replayed ops per photo. Two rows for P1 and one for P2 give ops 3 and photos 2.
        ++outstanding[row.lr_id];
        replay.push_back(std::move(*action));
    }

    // The tally is in place before the plug-in can see the first action, so that no early
    // acknowledgement goes uncounted.
    const std::uint64_t ops = replay.size();
    const std::uint64_t photos = outstanding.size();
    // Replaces the tally of an earlier flush, also when this one has nothing to replay.
    app->keyword_deliveries.with([&](KeywordDeliveries& deliveries) {
        deliveries.flush = FlushTrack{catalog, outstanding, ops, 0, 0, 0};
    });
    for (PendingAction& action : replay) state.push_action(std::move(action));

    // Counted before the rebuild below, so the total still includes the rows just read: 10 in the
    // table and 4 read leave 6 waiting. A failed count leaves 0, and the subtraction is then held
    // at 0.
    std::int64_t total = 0;
    {
        auto conn = app->db.read_pool.lock();
        auto counted = conn->execute("SELECT COUNT(*) FROM pending_keywords");
        if (counted && counted->row_count() > 0) total = counted->get_int64(0, 0).value_or(0);
    }
    const std::int64_t read = static_cast<std::int64_t>(rows.size());
    const std::int64_t waiting = total > read ? total - read : 0;
    applog::durable(fmt::format(
        "[keywords] banner flush {}: {} op(s) for {} photo(s) handed to Lightroom, {} superseded "
        "by a newer op (not replayed), {} op(s) still waiting for other catalogs",
        common::debug_quoted(catalog), ops, photos, superseded, waiting));

    answer = {{"ok", true}, {"ops", ops}, {"photos", photos}, {"superseded", superseded}};
    // Rows are removed after their actions are queued, so a failure in between leaves them parked
    // instead of losing them. With nothing to drop, the table is not rewritten.
    if (!drop.empty()) {
        auto writer = app->db.writer.lock();
        auto rebuilt = rebuild_pending_keywords_keeping(*writer, PendingKeep::all_but_ids(drop));
        if (rebuilt) {
            prune_live_marks(*writer);
            // By now the rows are gone, so a failed checkpoint is logged and does not change the
            // answer.
            if (auto done = writer->execute("CHECKPOINT"); !done)
                std::fprintf(stderr, "[wrenlo] pending_keywords flush CHECKPOINT error: %s\n",
                             done.error().message.c_str());
        } else {
            std::fprintf(stderr, "[wrenlo] pending_keywords flush rebuild error: %s\n",
                         rebuilt.error().message.c_str());
            // The ops have been queued although their rows remain, so the next flush of this
            // catalog reads them again. The key is absent when removal succeeded or was not
            // needed.
            answer["removed"] = false;
        }
    }
    return answer;
}

Result<Response> get_pending_keywords(ServerState& state, const Request&) {
    AppState* app = state.app();
    struct Listed {
        std::string name;
        std::int64_t photos = 0;
        std::int64_t ops = 0;
        // Empty when the catalog has no row in `catalogs` or no path there; it is answered as null
        // and the catalog as not reachable.
        std::optional<std::string> path;
    };
    std::vector<Listed> listed;
    if (app != nullptr) {
        // The connection goes back to the pool at the end of this block, before the reachability
        // refresh, which may take time.
        auto conn = app->db.read_pool.lock();
        auto rows = conn->execute("SELECT catalog, COUNT(DISTINCT lr_id), COUNT(*) FROM "
                                  "pending_keywords GROUP BY catalog ORDER BY catalog");
        if (rows) {
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto name = rows->get_text(r, 0);
                auto photos = rows->get_int64(r, 1);
                auto ops = rows->get_int64(r, 2);
                if (!name || !photos || !ops) continue;
                Listed item{*name, *photos, *ops, std::nullopt};
                auto path = conn->execute("SELECT path FROM catalogs WHERE name = ?", {*name});
                if (path && path->row_count() > 0) item.path = path->get_text(0, 0);
                listed.push_back(std::move(item));
            }
        }
    }
    std::vector<std::filesystem::path> paths;
    for (const Listed& item : listed)
        if (item.path && !item.path->empty()) paths.emplace_back(*item.path);
    if (app != nullptr && !paths.empty())
        source_health::Reachability::refresh(app->reachability, paths, std::chrono::milliseconds(150));

    nlohmann::json catalogs = nlohmann::json::array();
    std::int64_t total_ops = 0;
    std::int64_t total_photos = 0;
    for (const Listed& item : listed) {
        // `app` needs no test here: without an app state `listed` is empty and the loop does not
        // run.
        const bool reachable = item.path && !item.path->empty() &&
                               app->reachability->reachable(std::filesystem::path(*item.path));
        catalogs.push_back({{"name", item.name},
                            {"ops", item.ops},
                            {"path", item.path ? nlohmann::json(*item.path) : nlohmann::json(nullptr)},
                            {"photos", item.photos},
                            {"reachable", reachable}});
        total_ops += item.ops;
        // Adds up the per-catalog photo counts, so a photo with rows under two catalogs counts
        // twice in the total.
        total_photos += item.photos;
    }
    return pending_keywords_answer(
        {{"catalogs", std::move(catalogs)}, {"totalOps", total_ops}, {"totalPhotos", total_photos}});
}

Result<Response> post_pending_keywords_flush(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string catalog = fields.required_text("catalog");
    if (auto read = fields.finish(); !read) return read.error().response();
    // Status 200 even when the rows could not be removed; the caller sees that from "removed":
    // false.
    return pending_keywords_answer(handle_pending_keywords_flush(state, catalog));
}

Result<Response> get_pending_keywords_flush_status(ServerState& state, const Request&) {
    AppState* app = state.app();
    std::optional<FlushTrack> track;
    if (app != nullptr)
        track = app->keyword_deliveries.with([](const KeywordDeliveries& d) { return d.flush; });
    // Answers a bare JSON null when no flush has been recorded, or without an app state.
    if (!track) return Response::json(200, "null");
    // Settled once every replayed op has an outcome: 3 confirmed, 1 missing and 1 parked settle a
    // flush of 5. A flush that replayed nothing is settled from the start.
    const bool settled = track->confirmed + track->missing + track->parked >= track->replayed;
    return pending_keywords_answer({{"catalog", track->catalog},
                                    {"confirmed", track->confirmed},
                                    {"missing", track->missing},
                                    {"parked", track->parked},
                                    {"replayed", track->replayed},
                                    {"settled", settled}});
}

// "catalog" is optional here, unlike in the flush: leaving it out clears the parked rows of all
// catalogs.
Result<Response> post_pending_keywords_clear(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::optional<std::string> catalog = fields.text("catalog");
    if (auto read = fields.finish(); !read) return read.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    auto count = [](db::Connection& conn) -> std::optional<std::int64_t> {
        auto rows = conn.execute("SELECT COUNT(*) FROM pending_keywords");
        if (!rows || rows->row_count() == 0) return std::nullopt;
        return rows->get_int64(0, 0);
    };
    // Held from the first count to the checkpoint, so no other user of the writer can change the
    // table between the counts and distort the difference.
    auto writer = app->db.writer.lock();
    const std::int64_t before = count(*writer).value_or(0);
    auto rebuilt = rebuild_pending_keywords_keeping(
        *writer, catalog ? PendingKeep::all_but_catalog(*catalog) : PendingKeep::keep_none());
    if (!rebuilt) {
        std::fprintf(stderr, "[wrenlo] pending_keywords clear rebuild error: %s\n",
                     rebuilt.error().message.c_str());
        return pending_keywords_answer({{"deleted", 0}, {"error", "rebuild_failed"}, {"ok", false}});
    }
    // If this count fails, `before` takes its place and 0 is reported as deleted, though the
    // rebuild went through.
    const std::int64_t after = count(*writer).value_or(before);
    prune_live_marks(*writer);
    if (auto done = writer->execute("CHECKPOINT"); !done)
        std::fprintf(stderr, "[wrenlo] pending_keywords clear CHECKPOINT error: %s\n",
                     done.error().message.c_str());
    // 12 rows before and 7 after give 5. The comparison keeps the number from going negative when
    // the first count failed and was taken as 0.
    return pending_keywords_answer({{"deleted", before > after ? before - after : 0}, {"ok", true}});
}

} // namespace server
