// Context verdicts of photos without a place.
#include "desktop/geography/geo_context.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/sql_text.hpp"
#include "core/photo_place/prior_place_sql.hpp"
#include "core/taxonomy/context/context_verdicts.hpp"
#include "desktop/geography/geo_place_sql.hpp"
#include "desktop/geography/photo_key_slices.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace server {
namespace {

// The algorithm whose sweep is complete once this value is stored.
constexpr std::string_view kContextAlgoVersion = "1-context-prior";

// (id, lr_id) pairs of a query's first two columns; unreadable rows are left out.
void append_photo_refs(const db::QueryResult& rows, std::vector<PhotoRef>& out) {
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        auto id = rows.get_int64(r, 0);
        auto lr_id = rows.get_text(r, 1);
        if (id && lr_id) out.emplace_back(*id, std::move(*lr_id));
    }
}

// One detection of the photo as the re-proposal reads it.
struct ContextRow {
    taxonomy::context::ContextZoneInput zone;
    std::int64_t id = 0;
    bool open_for_review = false;
};

// The detection columns the re-proposal reads, and its filter on the detections themselves.
constexpr std::string_view kContextColumns =
    "SELECT animal_class, COALESCE(candidates, '[]'), CASE WHEN state IN ('validated', "
    "'overridden') THEN validated_species END, id, bbox_x, bbox_y, bbox_w, bbox_h, "
    "COALESCE(rtdetr_confidence, 1.0), candidates_geo IS NOT NULL AND candidates_geo NOT IN "
    "('', '[]'), state IS NOT DISTINCT FROM 'to_review' AND NOT COALESCE(manual, FALSE) "
    "FROM detections WHERE ";
constexpr std::string_view kContextFilter =
    " AND (rtdetr_confidence IS NULL OR rtdetr_confidence >= ?) AND COALESCE(state, '') <> "
    "'rejected'";

// The rows of a context read, or nothing when the read failed.
std::optional<std::vector<ContextRow>> context_rows_from(Result<db::QueryResult> rows) {
    if (!rows) return std::nullopt;
    std::vector<ContextRow> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto group = rows->get_text(r, 0);
        auto candidates = rows->get_text(r, 1);
        auto id = rows->get_int64(r, 3);
        auto x = rows->get_double(r, 4);
        auto y = rows->get_double(r, 5);
        auto w = rows->get_double(r, 6);
        auto h = rows->get_double(r, 7);
        auto confidence = rows->get_double(r, 8);
        auto geo = rows->get_bool(r, 9);
        auto open = rows->get_bool(r, 10);
        if (!group || !candidates || !id || !x || !y || !w || !h || !confidence || !geo || !open)
            continue;
        ContextRow row;
        row.zone.group = std::move(*group);
        row.zone.candidates = std::move(*candidates);
        row.zone.validated_species = rows->get_text(r, 2);
        row.zone.bbox = {static_cast<float>(*x), static_cast<float>(*y),
                         static_cast<float>(*x + *w), static_cast<float>(*y + *h)};
        row.zone.confidence = static_cast<float>(*confidence);
        row.zone.geo_ranked = *geo;
        row.id = *id;
        row.open_for_review = *open;
        out.push_back(std::move(row));
    }
    return out;
}

// The detections that count (none when the photo has a place), or nothing when the read fails.
std::optional<std::vector<ContextRow>> context_rows_of(AppState& app, std::int64_t image_id,
                                                       float min_confidence) {
    db::ReadGuard reader = app.db.read_pool.lock();
    // One read kept prepared: a photo with a place (or without its row) gives no detection.
    static const std::string sql =
        std::string(kContextColumns) + "image_id = ?" + std::string(kContextFilter) +
        " AND NOT COALESCE((SELECT " + photo_place::has_prior_place_sql("i.") +
        " FROM images i WHERE i.id = ?), TRUE) ORDER BY id";
    return context_rows_from(
        reader->execute_kept(sql, {image_id, static_cast<double>(min_confidence), image_id}));
}

// The detections that count of the photo `lr_id`, in one read that also asks the switch and
// the photo's place (none when switched off, placed or not stored); nothing when it fails.
std::optional<std::vector<ContextRow>> context_rows_of_key(AppState& app, std::string_view lr_id,
                                                           float min_confidence) {
    db::ReadGuard reader = app.db.read_pool.lock();
    // Kept prepared: every analysed photo runs it.
    static const std::string sql =
        std::string(kContextColumns) + "image_id = (SELECT i.id FROM images i WHERE i.lr_id = ? " +
        "AND NOT " + photo_place::has_prior_place_sql("i.") +
        " AND COALESCE((SELECT value FROM settings WHERE key = 'geo_context_enabled'), '1') = "
        "'1')" +
        std::string(kContextFilter) + " ORDER BY id";
    return context_rows_from(
        reader->execute_kept(sql, {lr_id, static_cast<double>(min_confidence)}));
}

// The context verdicts of one photo's detections, stored where none is yet; how many.
std::uint64_t propose_context(AppState& app, const std::vector<ContextRow>& rows) {
    if (rows.size() < 2) return 0;
    std::vector<taxonomy::context::ContextZoneInput> zones;
    for (const ContextRow& row : rows)
        zones.push_back(row.zone);
    std::vector<std::optional<std::string>> verdicts;
    {
        std::lock_guard lock(app.taxonomy_mutex);
        if (!app.taxonomy) return 0;
        auto answer = app.taxonomy->context_verdicts(zones);
        if (!answer) return 0;
        verdicts = std::move(answer->verdicts);
    }
    std::uint64_t updated = 0;
    db::WriterGuard writer = app.db.writer.lock();
    for (std::size_t k = 0; k < std::min(verdicts.size(), rows.size()); ++k) {
        const ContextRow& row = rows[k];
        if (!verdicts[k] || !row.open_for_review || row.zone.geo_ranked) continue;
        // Only where nothing was stored meanwhile: a geographic or photo-vote verdict wins.
        auto done = writer->execute(
            "UPDATE detections SET candidates_geo = ? WHERE id = ? AND candidates_geo IS NULL",
            {*verdicts[k], row.id});
        if (done && done->rows_changed() > 0) ++updated;
    }
    return updated;
}

} // namespace

std::uint64_t context_for_images(const ServerState& state, const std::vector<PhotoRef>& photos) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    const float min_confidence =
        app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    std::uint64_t updated = 0;
    for (const auto& [image_id, lr_id] : photos)
        if (auto rows = context_rows_of(*app, image_id, min_confidence))
            updated += propose_context(*app, *rows);
    return updated;
}

std::uint64_t refresh_context_for_photos(const ServerState& state,
                                         const std::vector<std::string>& lr_ids) {
    if (lr_ids.empty()) return 0;
    AppState* app = state.app();
    if (app == nullptr) return 0;
    if (lr_ids.size() == 1) {
        // The one photo an analysis refreshes: the switch, its place and its rows in one read.
        const float min_confidence =
            app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
        auto rows = context_rows_of_key(*app, lr_ids.front(), min_confidence);
        return rows ? propose_context(*app, *rows) : 0;
    }
    std::vector<PhotoRef> photos;
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        if (!context_enabled(reader.conn())) return 0;
        // Photo keys are bound, never spliced; a failing slice gives no photos. Photos with a
        // place are left out here already (the re-proposal would skip each of them).
        for (const std::vector<std::string>& keys : photo_key_slices(lr_ids)) {
            std::vector<db::Param> params(keys.begin(), keys.end());
            const std::string sql = "SELECT i.id, i.lr_id FROM images i WHERE i.lr_id IN (" +
                                    db::placeholders(keys.size()) + ") AND NOT " +
                                    photo_place::has_prior_place_sql("i.");
            auto rows = reader->execute(sql, params);
            if (rows) append_photo_refs(*rows, photos);
        }
    }
    std::sort(photos.begin(), photos.end(),
              [](const PhotoRef& a, const PhotoRef& b) { return a.first < b.first; });
    return context_for_images(state, photos);
}

std::optional<std::size_t> context_clear(db::Connection& conn) {
    auto done = conn.query("UPDATE detections SET candidates_geo = NULL WHERE " +
                           verdict_holds_object_sql("candidates_geo", "context"));
    if (!done) return std::nullopt;
    return static_cast<std::size_t>(done->rows_changed());
}

bool context_enabled(db::Connection& conn) {
    return database_migrations::get_setting(conn, "geo_context_enabled", "1") == "1";
}

ContextTick context_backfill_tick(const ServerState& state, std::uint64_t limit,
                                  std::int64_t& cursor) {
    AppState* app = state.app();
    if (app == nullptr) return {false, limit};
    {
        db::WriterGuard writer = app->db.writer.lock();
        if (!context_enabled(writer.conn())) return {false, limit};
        if (database_migrations::get_setting(writer.conn(), "geo_context_algo_version", "") ==
            kContextAlgoVersion)
            return {false, limit};
        if (cursor == 0) (void)context_clear(writer.conn());
    }
    std::vector<PhotoRef> photos;
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        auto rows = reader->execute(
            "SELECT i.id, i.lr_id FROM images i WHERE i.id > ? AND NOT " +
                photo_place::has_prior_place_sql("i.") +
                " AND (SELECT count(*) FROM detections d WHERE d.image_id = i.id AND "
                "COALESCE(d.state, '') <> 'rejected') >= 2 ORDER BY i.id LIMIT ?",
            {cursor, static_cast<std::int64_t>(std::min<std::uint64_t>(
                         limit, std::numeric_limits<std::int64_t>::max()))});
        if (!rows) return {false, limit};
        append_photo_refs(*rows, photos);
    }
    if (!photos.empty()) {
        cursor = photos.back().first;
        const std::uint64_t updated = context_for_images(state, photos);
        if (updated > 0)
            applog::durable(fmt::format(
                "[context] {} animal(s) re-proposed from the other animals of their photo",
                updated));
        return {true, photos.size()};
    }
    {
        db::WriterGuard writer = app->db.writer.lock();
        (void)database_migrations::set_setting(writer.conn(), "geo_context_algo_version",
                                               kContextAlgoVersion);
    }
    cursor = 0;
    return {false, 0};
}

} // namespace server
