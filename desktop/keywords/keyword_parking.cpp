// Parking unconfirmed keyword and field writes in pending_keywords.
#include "desktop/keywords/keyword_parking.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/writer_db.hpp"
#include "desktop/lightroom/action_queue.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/delivery_seams.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

namespace server {

// Turns keyword and field actions that Lightroom did not confirm into pending_keywords rows, so
// that they can be replayed later. The public entry points all gather their actions with sequence
// numbers and go through park_ordered_within, which sorts them, stores one row per action and
// weaves in live marks for later ops of the same photos. Replay depends on that order, so rows and
// marks are written under a single hold of the database writer. The rewrite job is then told which
// actions were parked and which were lost. The deliveries, the queue and the writer each have a
// lock of their own, and these are taken one after another.
std::optional<LiveOp> live_op_of(const PendingAction& action, std::uint64_t seq) {
    if (const auto* w = action.get<PendingAction::WriteKeywords>())
        return LiveOp{w->lr_id, "write", w->keywords, seq};
    if (const auto* r = action.get<PendingAction::RemoveKeywords>())
        return LiveOp{r->lr_id, "remove", r->keywords, seq};
    if (const auto* rw = action.get<PendingAction::RewriteKeywords>())
        return LiveOp{rw->lr_id, "rewrite", {}, seq};
    return std::nullopt;
}

namespace {

// The two text columns that differ by kind of action; the photo and its catalog are added at the
// insert.
struct ParkRow {
    std::string op;
    std::string keywords;
};

/// The op and keywords text of a parked action; nothing for a kind that is not parked.
std::optional<ParkRow> park_row_of(const PendingAction& action, std::string_view root_now) {
    if (const auto* w = action.get<PendingAction::WriteKeywords>())
        return ParkRow{"write", keyword_names_json(w->keywords)};
    if (const auto* r = action.get<PendingAction::RemoveKeywords>()) {
        // The root, when it must be kept, travels as a first list entry that starts with a control
        // character, which sets it apart from the keyword names after it.
        std::vector<std::string> list;
        // The remove was planned under another root: replay removes under that root.
        if (common::trim_unicode(r->root) != common::trim_unicode(root_now))
            list.push_back("\x1froot:" + r->root);
        list.insert(list.end(), r->keywords.begin(), r->keywords.end());
        return ParkRow{"remove", keyword_names_json(list)};
    }
    if (const auto* rw = action.get<PendingAction::RewriteKeywords>()) {
        // A rewrite that cannot be turned into JSON still gets a row, with an empty list, so the
        // photo stays in the backlog.
        try {
            nlohmann::ordered_json wire;
            keyword_rewrite::to_json(wire, rw->wire);
            // Invalid UTF-8 in a name is replaced rather than losing the whole rewrite.
            return ParkRow{"rewrite",
                           wire.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
        } catch (const nlohmann::json::exception&) {
            return ParkRow{"rewrite", "[]"};
        }
    }
    // Location and field rows carry no values, only the fact that the photo has such a write
    // outstanding.
    if (action.get<PendingAction::WriteLocation>() != nullptr) return ParkRow{"location", "[]"};
    if (action.get<PendingAction::WriteFields>() != nullptr) return ParkRow{"fields", "[]"};
    return std::nullopt;
}

std::string park_catalog_of(db::Connection& conn, std::string_view lr_id) {
    // An unknown photo or a failed query gives an empty catalog, and the row is stored all the
    // same.
    auto rows = conn.execute("SELECT COALESCE(catalog, '') FROM images WHERE lr_id = ?", {lr_id});
    if (!rows || rows->row_count() == 0) return {};
    return rows->get_text(0, 0).value_or("");
}

/// The parking; with `writer_wait`, gives up (false) when the writer stays busy that long.
bool park_ordered_within(const ServerState& state,
                         std::vector<std::pair<PendingAction, std::uint64_t>> actions,
                         std::vector<LiveOp> live,
                         std::optional<std::chrono::milliseconds> writer_wait) {
    if (actions.empty()) return true;
    AppState* app = state.app();
    if (app == nullptr) return false;

    // Only photos with a keyword op count here: a parked location or field write has no order to
    // keep against queued keyword ops.
    std::set<std::string, std::less<>> keyword_photos;
    for (const auto& [action, seq] : actions)
        if (action.keyword_op())
            if (auto photo = action.tracked_photo()) keyword_photos.emplace(*photo);
    {
        // The queued actions are only read and stay in the queue. Their sequence number is the
        // largest there is, so their marks sort behind every parked row.
        std::lock_guard lock(app->pending_mutex);
        for (const PendingAction& queued : app->pending_actions) {
            auto photo = queued.tracked_photo();
            if (!photo || !keyword_photos.contains(*photo)) continue;
            if (auto op = live_op_of(queued, kNotDeliveredSeq)) live.push_back(std::move(*op));
        }
    }
    app->keyword_deliveries.with([&actions](KeywordDeliveries& deliveries) {
        settle_flush(deliveries, actions_of(actions), SettleOutcome::parked);
    });

    std::vector<std::string> sample;
    // At most five photo ids go into the log line, with control characters escaped, however many
    // actions are parked.
    for (const auto& [action, seq] : actions) {
        if (sample.size() == 5) break;
        if (auto photo = action.tracked_photo()) sample.push_back(applog::escape_control(*photo));
    }
    applog::durable(fmt::format(
        "[keywords] {} keyword action(s) parked for the sync banner (not confirmed by Lightroom), "
        "e.g. {}",
        actions.size(), fmt::join(sample, ", ")));

    const std::string root_now =
        app->settings.with([](const ServerSettings& s) { return s.keyword_root_node; });

    // Both sorts are stable, so entries with equal numbers, such as actions that all carry 0, keep
    // the order the caller gave them.
    std::ranges::stable_sort(actions, {}, [](const auto& entry) { return entry.second; });
    std::ranges::stable_sort(live, {}, &LiveOp::seq);

    // Without a wait limit this blocks until the writer is free; with one, an empty optional means
    // the time ran out.
    std::optional<db::WriterGuard> writer =
        writer_wait ? app->db.writer.try_lock_for(*writer_wait)
                    : std::optional<db::WriterGuard>(app->db.writer.lock());
    if (!writer) {
        rewrite_on_dropped(state, actions_of(actions)); // nothing was parked
        return false;
    }
    // The rewrite job counts an action pending only once its row is stored; one whose row could
    // not be stored is lost, and counted failed.
    std::vector<PendingAction> parked, not_parked;
    // Holds the photos that have a row from this run, with the catalog of that row. A mark is
    // written only for these, since a live op needs one only when it follows a parked row of its
    // photo.
    std::map<std::string, std::string, std::less<>> parked_catalog;
    std::size_t p = 0;
    auto mark = [&](const LiveOp& op) {
        auto it = parked_catalog.find(op.lr_id);
        if (it != parked_catalog.end())
            insert_live_mark(**writer, op.lr_id, it->second, op.op, op.keywords);
    };
    // Merges the two sorted lists. For one photo with rows at 10 and 20 and live ops at 5, 15 and
    // 25: op 5 comes before any row and leaves no mark, row 10 is stored, op 15 is marked, row 20
    // is stored, and op 25 is marked by the loop after this one.
    for (const auto& [action, seq] : actions) {
        while (p < live.size() && live[p].seq < seq) mark(live[p++]);
        auto row = park_row_of(action, root_now);
        auto photo = action.tracked_photo();
        // Kinds without a row join the parked list untouched; the rewrite job's callback looks
        // only at rewrites, so they change no count.
        if (!row || !photo) {
            parked.push_back(action);
            continue;
        }
        std::string catalog = park_catalog_of(**writer, *photo);
        std::cerr << fmt::format("[wrenlo] keyword {} for {} unconfirmed after {} deliveries → "
                                 "pending_keywords\n",
                                 row->op, applog::escape_control(*photo), 5);
        auto inserted = (*writer)->execute(
            "INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES (?, ?, ?, ?)",
            {*photo, catalog, row->op, row->keywords});
        if (!inserted) { // that action is not parked; the others still are
            applog::durable(fmt::format("[keywords] keyword {} for {} could not be parked: {}",
                                        row->op, applog::escape_control(*photo),
                                        applog::escape_control(inserted.error().message)));
            not_parked.push_back(action);
            continue;
        }
        parked.push_back(action);
        // Entered only after the insert succeeded, so a photo whose row was lost gets no live
        // marks on its account.
        parked_catalog[std::string(*photo)] = std::move(catalog);
    }
    for (; p < live.size(); ++p) mark(live[p]);
    // The writer is given back before the callbacks run, so that they do not hold up the database.
    writer.reset();
    rewrite_on_parked(state, parked);
    if (!not_parked.empty()) rewrite_on_dropped(state, not_parked);
    return true;
}

} // namespace

void park_unconfirmed_keywords_ordered(const ServerState& state,
                                       std::vector<std::pair<PendingAction, std::uint64_t>> actions,
                                       std::vector<LiveOp> live) {
    (void)park_ordered_within(state, std::move(actions), std::move(live), std::nullopt);
}

void park_unconfirmed_keywords(const ServerState& state, std::vector<PendingAction> actions) {
    std::vector<std::pair<PendingAction, std::uint64_t>> numbered;
    numbered.reserve(actions.size());
    // The shared number 0 makes the stable sort keep the list order.
    for (PendingAction& action : actions) numbered.emplace_back(std::move(action), 0);
    park_unconfirmed_keywords_ordered(state, std::move(numbered), {});
}

std::size_t park_all_undelivered(const ServerState& state, std::chrono::milliseconds writer_wait) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    std::vector<std::pair<PendingAction, std::uint64_t>> undelivered;
    std::vector<LiveOp> live;
    // Actions in flight and live marks are taken in one access, so the two lists describe the same
    // moment. An action in flight keeps the ack id of its first send, which places it among the
    // live ops.
    app->keyword_deliveries.with([&undelivered, &live](KeywordDeliveries& deliveries) {
        for (Delivery& d : deliveries.in_flight)
            undelivered.emplace_back(std::move(d.action), d.first_ack_id);
        deliveries.in_flight.clear();
        for (const auto& [photo, marks] : deliveries.live)
            for (const MemoryLiveMark& m : marks) live.push_back({photo, m.op, m.keywords, m.seq});
        deliveries.live.clear();
    });
    {
        // Queued actions were never sent, so they get the highest number and are parked after
        // everything that was in flight. Untracked actions stay in the queue.
        std::lock_guard lock(app->pending_mutex);
        auto& queue = app->pending_actions;
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->tracked_photo()) {
                undelivered.emplace_back(std::move(*it), kNotDeliveredSeq);
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Counted before the list is moved into the call below, which leaves it unusable.
    const std::size_t count = undelivered.size();
    if (!park_ordered_within(state, std::move(undelivered), std::move(live), writer_wait)) {
        applog::durable(fmt::format(
            "[keywords] shutdown: database busy, {} undelivered keyword action(s) not parked",
            count));
        return 0;
    }
    return count;
}

} // namespace server
