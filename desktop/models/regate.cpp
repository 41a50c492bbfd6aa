// The insect re-gating: the one-time sending-back, the tracking and the progress object.
#include "desktop/models/regate.hpp"

#include "core/applog/applog.hpp"
#include "core/collections/bioclip_gates.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/server/console.hpp"
#include "desktop/models/insect_catchup.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

namespace server {
namespace {

// Progress is not stored: it is measured by counting which followed detections still have empty
// candidates in the database. reidentify_misnamed_insects clears the rows and hands their ids to
// track_regate, which splits them by thumbnail into followed ids and unreadable photos. status
// prunes the list through settle_never_named before it counts. The list and its labels live in
// AppState behind two locks; where both are held, the tracker's is taken first and the info's
// inside it.
float regate_floor(const AppState& app) {
    return app.settings.with(
        [](const ServerSettings& s) { return s.rtdetr_min_confidence; });
}

// The error_code overload turns a failed lookup into false instead of an exception, so an
// unreachable thumbnail counts as missing.
bool regate_thumb_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// NULL and negative values both read as 0. Row 0 is read without a check, so the caller must make
// sure there is one.
std::int64_t regate_positive(const db::QueryResult& rows, std::size_t col) {
    return std::max<std::int64_t>(rows.get_int64(0, col).value_or(0), 0);
}

/// Drops from `tracked` the detections that will never be named (a gate holds them back, they
/// are manual, below the floor or gave up after three attempts); the photos of those that gave
/// up become unreadable.
void settle_never_named(AppState& app, db::Connection& conn,
                        const std::vector<std::int64_t>& tracked) {
    // Built once; the {} takes the id list and the ? the confidence floor on each call. Only rows
    // whose candidates are still empty can match, so a detection that has been named stays in the
    // list and goes on counting as done.
    static const std::string sql =
        "SELECT d.id, d.image_id, COALESCE(d.bioclip_attempts, 0) >= " +
        std::to_string(bioclip_attempt_cap) +
        " AS gave_up FROM detections d WHERE d.id IN ({}) AND (d.candidates IS NULL OR "
        "d.candidates = '' OR d.candidates = '[]') AND (NOT (" +
        collections::not_bioclip_gated("d.") +
        ") OR COALESCE(d.manual, FALSE) OR (d.rtdetr_confidence IS NOT NULL AND "
        "d.rtdetr_confidence < ?) OR COALESCE(d.bioclip_attempts, 0) >= " +
        std::to_string(bioclip_attempt_cap) + ")";
    auto rows = conn.execute(fmt::format(fmt::runtime(sql), id_list(tracked)),
                             {double(regate_floor(app))});
    // A failed query drops nothing, and the same ids are looked at again on the next call.
    if (!rows || rows->row_count() == 0) return;
    std::set<std::int64_t> settled;
    std::set<std::int64_t> gave_up;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        if (!id) continue;
        settled.insert(*id);
        // Only a detection at the attempt cap marks its photo; one that is gated, manual or below
        // the floor with attempts left just leaves the list.
        if (rows->get_bool(r, 2).value_or(false))
            if (auto image = rows->get_int64(r, 1)) gave_up.insert(*image);
    }
    // Ids are erased from the live list under its lock, so ids that track_regate added since the
    // caller's copy survive. tracked_total is left alone: with 10 followed and 3 unnamed, dropping
    // 1 of those moves status from 7 done to 8.
    app.regate_tracker.with([&](RegateTracker& t) {
        if (!t.tracked) return;
        std::erase_if(*t.tracked, [&](std::int64_t id) { return settled.contains(id); });
    });
    if (!gave_up.empty())
        app.regate_info.with(
            [&](RegateInfo& info) { info.unreadable_photos.insert(gave_up.begin(), gave_up.end()); });
}

} // namespace

// Ids 3, 7 and 12 give "3,7,12". An empty span gives an empty text, and IN () is not valid SQL, so
// callers test for emptiness first.
std::string id_list(std::span<const std::int64_t> ids) {
    return fmt::format("{}", fmt::join(ids, ","));
}

std::uint64_t reidentify_misnamed_insects(const ServerState& state, db::Connection& conn) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    // The setting is written only once the rows are cleared, or when there were none to clear.
    // Both error returns below leave it unset, so a later call tries again.
    if (database_migrations::get_setting(conn, "insect_reid_done", "0") == "1") return 0;
    auto ids = misnamed_insect_zones(conn, regate_floor(*app));
    if (!ids) {
        stderr_line(fmt::format("[insectes] zones mal nommees illisibles ({}) : on reessaiera",
                                ids.error().message));
        return 0;
    }
    if (!ids->empty()) {
        // Empty candidates are what status counts as remaining. Attempts go back to 0 because
        // settle_never_named would drop a row still at the cap. A breed set by hand keeps its name
        // and probability, while breed_alts is cleared either way.
        auto cleared = conn.query(fmt::format(
            "UPDATE detections SET candidates = '[]', candidates_geo = NULL, bioclip_attempts = "
            "0, breed      = CASE WHEN COALESCE(breed_manual, FALSE) THEN breed      ELSE NULL "
            "END, breed_prob = CASE WHEN COALESCE(breed_manual, FALSE) THEN breed_prob ELSE NULL "
            "END, breed_alts = NULL WHERE id IN ({})",
            id_list(*ids)));
        if (!cleared) {
            stderr_line(fmt::format("[insectes] re-identification impossible ({}) : on reessaiera",
                                    cleared.error().message));
            return 0;
        }
        (void)track_regate(state, conn, *ids, "insect");
        applog::durable(fmt::format("[insectes] {} zone(s) « insecte » nommee(s) hors des insectes "
                                    "renvoyee(s) a l'identification",
                                    ids->size()));
    }
    (void)database_migrations::set_setting(conn, "insect_reid_done", "1");
    // Counts every zone cleared, including those that track_regate did not follow because their
    // thumbnail is missing.
    return ids->size();
}

std::uint64_t track_regate(const ServerState& state, db::Connection& conn,
                    std::span<const std::int64_t> ids, std::string_view kind) {
    AppState* app = state.app();
    if (app == nullptr || ids.empty()) return 0;
    std::vector<std::int64_t> follow;
    std::set<std::int64_t> unreadable;
    std::set<std::string> families;
    if (kind == "insect") families.insert("insect");
    // An id given twice in the IN list still matches its detection once, and an id without a
    // detection or image yields no row.
    auto rows = conn.query(fmt::format(
        "SELECT d.id, i.id, i.lr_id, i.thumbnail_path, COALESCE(d.animal_class, '') FROM "
        "detections d JOIN images i ON i.id = d.image_id WHERE d.id IN ({}) ORDER BY d.id",
        id_list(ids)));
    if (rows) {
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto id = rows->get_int64(r, 0);
            auto image = rows->get_int64(r, 1);
            auto lr_id = rows->get_text(r, 2);
            auto stored = rows->get_text(r, 3);
            if (!id || !image) continue;
            if (!stored || !lr_id ||
                !regate_thumb_exists(thumb_read_path(app->thumbs_dir, *lr_id, *stored)))
                unreadable.insert(*image);
            else
                follow.push_back(*id);
        }
    }
    // The database and the disk were read before this point, so neither lock is held during slow
    // work. Holding both here keeps two calls from mixing their lists and labels.
    return app->regate_tracker.with([&](RegateTracker& t) {
        return app->regate_info.with([&](RegateInfo& info) -> std::uint64_t {
            // While no list exists, each call starts the labels and unreadable photos afresh. Once
            // there is one, even an emptied one, they accumulate.
            if (!t.tracked) {
                info.kinds.clear();
                info.families.clear();
                info.unreadable_photos.clear();
            }
            info.kinds.emplace(kind);
            info.families.insert(families.begin(), families.end());
            info.unreadable_photos.insert(unreadable.begin(), unreadable.end());
            if (!t.tracked) {
                // The list stays absent, but the unreadable photos recorded just above still give
                // status something to show.
                if (follow.empty()) return 0;
                t.tracked_total = follow.size();
                t.tracked = std::move(follow);
                return t.tracked_total;
            }
            // An id already followed is neither added nor counted: following 4 and 5 when 5 is in
            // the list adds 1 to the total.
            std::uint64_t added = 0;
            for (std::int64_t id : follow) {
                if (std::find(t.tracked->begin(), t.tracked->end(), id) != t.tracked->end())
                    continue;
                t.tracked->push_back(id);
                ++added;
            }
            t.tracked_total += added;
            return added;
        });
    });
}

nlohmann::json status(const ServerState& state, db::Connection& conn) {
    AppState* app = state.app();
    if (app == nullptr) return nullptr;
    if (auto tracked = tracked_ids(state); tracked && !tracked->empty())
        settle_never_named(*app, conn, *tracked);

    // Read again after the pruning, since the copy used for it still holds the dropped ids.
    const auto [tracked, total] = app->regate_tracker.with(
        [](const RegateTracker& t) { return std::pair{t.tracked, t.tracked_total}; });
    const auto [kinds, families, unreadable] = app->regate_info.with([](const RegateInfo& info) {
        return std::tuple{std::vector<std::string>(info.kinds.begin(), info.kinds.end()),
                          std::vector<std::string>(info.families.begin(), info.families.end()),
                          info.unreadable_photos.size()};
    });
    std::int64_t remaining = 0;
    std::int64_t photos = 0;
    if (tracked && !tracked->empty()) {
        auto rows = conn.query(fmt::format(
            "SELECT COUNT(*), COUNT(DISTINCT image_id) FROM detections WHERE id IN ({}) AND "
            "(candidates IS NULL OR candidates = '' OR candidates = '[]')",
            id_list(*tracked)));
        if (rows && rows->row_count() > 0) {
            remaining = regate_positive(*rows, 0);
            photos = regate_positive(*rows, 1);
        }
    }
    // Either a list or an unreadable photo is enough for an answer. With no list and 2 unreadable
    // photos, the object has total 0, active false and unreadablePhotos 2.
    if (!tracked && unreadable == 0) return nullptr;
    // Signed, so that the subtraction below can fall under zero and be clamped instead of wrapping
    // around.
    const auto whole = static_cast<std::int64_t>(tracked ? total : 0);
    // nlohmann's object keeps its members sorted, which is the order the page expects.
    return nlohmann::json{
        {"active", remaining > 0},
        {"done", std::max<std::int64_t>(whole - remaining, 0)},
        {"families", families},
        {"kinds", kinds},
        {"photosRemaining", photos},
        {"remaining", remaining},
        {"total", whole},
        {"unreadablePhotos", unreadable},
    };
}

std::optional<std::vector<std::int64_t>> tracked_ids(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    return app->regate_tracker.with([](const RegateTracker& t) { return t.tracked; });
}

} // namespace server
