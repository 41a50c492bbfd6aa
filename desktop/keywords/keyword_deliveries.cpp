// Deliveries in flight, the flush tally and the live marks.
#include "desktop/keywords/keyword_deliveries.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <set>

namespace server {

// Dumping throws on the first name that is not valid UTF-8, so one bad name turns the whole list
// into "[]", not only its own entry.
std::string keyword_names_json(const std::vector<std::string>& keywords) {
    try {
        return nlohmann::json(keywords).dump();
    } catch (const nlohmann::json::exception&) {
        return "[]"; // a name that is not valid UTF-8
    }
}

void KeywordDeliveries::prune_confirmed_after_older() {
    if (live.empty()) return;
    // Views into the deliveries' own actions, not copies: `in_flight` must stay unchanged until
    // the erase below is done. With nothing in flight the set is empty and every mark goes.
    std::set<std::string_view> photos;
    for (const Delivery& d : in_flight)
        if (auto photo = d.action.tracked_photo()) photos.insert(*photo);
    std::erase_if(live, [&photos](const auto& entry) { return !photos.contains(entry.first); });
}

void settle_flush(KeywordDeliveries& deliveries, const std::vector<PendingAction>& actions,
                  SettleOutcome outcome) {
    if (!deliveries.flush) return;
    FlushTrack& track = *deliveries.flush;
    auto settled = [&track] { return track.confirmed + track.missing + track.parked; };
    // Keeps the tally line to one per flush: with 3 replayed, 2 confirmed and 1 parked, the sum
    // has reached 3 and any later call leaves here, before the log. A flush that replayed nothing
    // leaves here too and logs nothing.
    if (settled() >= track.replayed || actions.empty()) return;
    for (const PendingAction& action : actions) {
        auto photo = action.tracked_photo();
        if (!photo || track.outstanding.empty()) continue;
        auto it = track.outstanding.find(std::string(*photo));
        // Photos outside the flush, or with all their replayed actions already counted, do not
        // touch the tally. The zero test also keeps the unsigned count from wrapping at the
        // decrement.
        if (it == track.outstanding.end() || it->second == 0) continue;
        --it->second;
        switch (outcome) {
        case SettleOutcome::confirmed: ++track.confirmed; break;
        case SettleOutcome::missing: ++track.missing; break;
        default: ++track.parked; break;
        }
    }
    if (settled() >= track.replayed)
        applog::durable(fmt::format(
            "[keywords] banner flush {} settled: {} replayed, {} confirmed by Lightroom, {} "
            "dropped (photo not in the catalog), {} back in the banner",
            common::debug_quoted(track.catalog), track.replayed, track.confirmed, track.missing,
            track.parked));
}

void mark_live_keyword_op(const ServerState& state, std::string_view lr_id,
                          std::string_view catalog, std::string_view op,
                          const std::vector<std::string>& keywords) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Held until the insert is done, so that no other holder of the writer can remove the parked
    // ops between the count and the mark. `insert_live_mark` takes no lock itself and works on
    // this connection.
    auto writer = app->db.writer.lock();
    auto count = writer->execute(
        "SELECT COUNT(*) FROM pending_keywords WHERE lr_id = ? AND catalog = ?", {lr_id, catalog});
    // A failed count is treated like no parked ops: no mark is made.
    if (!count || count->row_count() == 0 || count->get_int64(0, 0).value_or(0) == 0) return;
    insert_live_mark(*writer, lr_id, catalog, op, keywords);
}

void insert_live_mark(db::Connection& conn, std::string_view lr_id, std::string_view catalog,
                      std::string_view op, const std::vector<std::string>& keywords) {
    // A rewrite is stored without its names, whatever the caller passed.
    const std::string text = op == "rewrite" ? std::string("[]") : keyword_names_json(keywords);
    auto inserted = conn.execute(
        "INSERT INTO keyword_live_marks (seq, lr_id, catalog, op, keywords) "
        "VALUES (nextval('pending_keywords_id_seq'), ?, ?, ?, ?)",
        {lr_id, catalog, op, text});
    if (!inserted)
        std::cerr << fmt::format("[wrenlo] keyword_live_marks insert {}: {}\n",
                                 applog::escape_control(lr_id), inserted.error().message);
}

void prune_live_marks(db::Connection& conn) {
    // Photo and catalog must both match: an op parked for the same photo in another catalog does
    // not keep a mark. Run it after parked ops are deleted, since marks whose ops are still there
    // stay.
    auto pruned = conn.execute(
        "DELETE FROM keyword_live_marks WHERE NOT EXISTS (SELECT 1 FROM pending_keywords p "
        "WHERE p.lr_id = keyword_live_marks.lr_id AND p.catalog = keyword_live_marks.catalog)");
    if (!pruned)
        std::cerr << fmt::format("[wrenlo] keyword_live_marks prune: {}\n",
                                 pruned.error().message);
}

std::map<std::string, std::vector<LiveMark>> load_live_marks(db::Connection& conn,
                                                             std::string_view catalog) {
    std::map<std::string, std::vector<LiveMark>> out;
    // No order is requested, so a mark's `seq`, not its place in the list, tells which came first.
    auto rows = conn.execute("SELECT seq, lr_id, op, keywords, catalog FROM keyword_live_marks");
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto seq = rows->get_int64(r, 0);
        auto lr_id = rows->get_text(r, 1);
        auto op = rows->get_text(r, 2);
        auto keywords = rows->get_text(r, 3);
        auto row_catalog = rows->get_text(r, 4);
        if (!seq || !lr_id || !op || !keywords || !row_catalog) continue;
        if (*row_catalog != catalog) continue;
        LiveMark mark{*seq, *op, {}};
        auto parsed = nlohmann::json::parse(*keywords, nullptr, false);
        // Unparsable text comes back as a discarded value, which is no array. That, or a mixed
        // list such as ["a", 1], leaves the keywords empty, but the mark is still returned with
        // its `seq` and `op`.
        if (parsed.is_array() && std::ranges::all_of(parsed, [](const auto& v) { return v.is_string(); }))
            mark.keywords = parsed.get<std::vector<std::string>>();
        out[*lr_id].push_back(std::move(mark));
    }
    return out;
}

} // namespace server
