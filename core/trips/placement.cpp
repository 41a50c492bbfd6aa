// One placement run: the winning trip of each eligible photo, computed in the database, and the
// writes of the photos whose placement differs, in one transaction.
#include "core/trips/placement.hpp"

#include "core/geo/mappable.hpp"
#include "core/db/transaction.hpp"
#include "core/trips/give_back_sql.hpp"

#include <algorithm>
#include <type_traits>

namespace trips {
namespace {

// Photos that may be placed: a capture time, and a trip placement already or neither a point
// of their own nor a hand-set place.
// A photo at (0, 0) came from a device without a fix: it has no position a trip would overwrite.
const std::string ELIGIBLE =
    "i.captured_at IS NOT NULL AND (i.trip_id IS NOT NULL OR ((i.lat IS NULL OR i.lon IS NULL OR " +
    geo::no_position_sql("i.") + ") AND NOT COALESCE(i.location_manual, FALSE)))";

// Listed photos are bound, at most this many per statement.
constexpr std::size_t IDS_PER_STATEMENT = 500;

// A part of the scope as a condition appended with AND, and its bound values.
struct ScopeSlice {
    std::string filter;
    std::vector<db::Param> params;
};

std::vector<ScopeSlice> lr_id_slices(std::vector<std::string> lr_ids) {
    std::sort(lr_ids.begin(), lr_ids.end());
    lr_ids.erase(std::unique(lr_ids.begin(), lr_ids.end()), lr_ids.end());
    std::vector<ScopeSlice> slices;
    for (std::size_t at = 0; at < lr_ids.size(); at += IDS_PER_STATEMENT) {
        ScopeSlice slice;
        slice.filter = " AND i.lr_id IN (";
        const std::size_t end = std::min(lr_ids.size(), at + IDS_PER_STATEMENT);
        for (std::size_t k = at; k < end; ++k) {
            slice.filter += k == at ? "?" : ",?";
            slice.params.emplace_back(std::move(lr_ids[k]));
        }
        slice.filter += ")";
        slices.push_back(std::move(slice));
    }
    return slices;
}

std::vector<ScopeSlice> scope_slices(const ApplyScope& scope) {
    return std::visit(
        [](const auto& s) -> std::vector<ScopeSlice> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ApplyAll>)
                return {ScopeSlice{}};
            else if constexpr (std::is_same_v<S, ApplyPhoto>)
                return {ScopeSlice{" AND i.lr_id = ?", {s.lr_id}}};
            else if constexpr (std::is_same_v<S, ApplyPhotos>)
                return lr_id_slices(s.lr_ids);
            else
                return {ScopeSlice{" AND i.id > ?", {s.after}}};
        },
        scope);
}

/// Fills the temporary table `trip_label` with `labels`, at most 500 per statement.
Result<void> write_trip_labels(db::Connection& conn, const std::vector<TripLabel>& labels) {
    for (std::size_t at = 0; at < labels.size(); at += IDS_PER_STATEMENT) {
        const std::size_t end = std::min(labels.size(), at + IDS_PER_STATEMENT);
        std::string sql = "INSERT INTO trip_label VALUES ";
        std::vector<db::Param> params;
        for (std::size_t k = at; k < end; ++k) {
            sql += k == at ? "(?, ?)" : ", (?, ?)";
            params.emplace_back(labels[k].trip_id);
            params.emplace_back(labels[k].label);
        }
        if (auto done = conn.execute(sql, params); !done) return std::unexpected(done.error());
    }
    return {};
}

Result<std::vector<std::string>> placement_run(db::Connection& conn, const ApplyScope& scope,
                                               const std::vector<TripLabel>& labels) {
    auto made = conn.exec("CREATE OR REPLACE TEMP TABLE trip_want (image_id BIGINT, trip_id "
                          "BIGINT); CREATE OR REPLACE TEMP TABLE trip_touched (id BIGINT); "
                          "CREATE OR REPLACE TEMP TABLE trip_label (trip_id BIGINT, label TEXT);");
    if (!made) return std::unexpected(made.error());
    if (auto written = write_trip_labels(conn, labels); !written)
        return std::unexpected(written.error());
    for (const ScopeSlice& slice : scope_slices(scope)) {
        // Stages before trips, then the shortest span, then the newest trip.
        auto want = conn.execute(
            "INSERT INTO trip_want SELECT image_id, trip_id FROM ("
            "SELECT i.id AS image_id, t.id AS trip_id, row_number() OVER (PARTITION BY i.id "
            "ORDER BY (t.parent_id IS NULL), date_diff('day', t.start_date, t.end_date), t.id "
            "DESC) AS rank FROM images i JOIN trips t ON CAST(i.captured_at AS DATE) BETWEEN "
            "t.start_date AND t.end_date AND t.lat IS NOT NULL AND t.lon IS NOT NULL WHERE " +
                ELIGIBLE + slice.filter + ") WHERE rank = 1",
            slice.params);
        if (!want) return std::unexpected(want.error());
        // Placed photos that no trip covers any more.
        auto uncovered = conn.execute(
            "INSERT INTO trip_touched SELECT i.id FROM images i WHERE i.trip_id IS NOT NULL" +
                slice.filter +
                " AND NOT EXISTS (SELECT 1 FROM trip_want w WHERE w.image_id = i.id)",
            slice.params);
        if (!uncovered) return std::unexpected(uncovered.error());
    }
    // Photos placed before their trip's label was written still hold its typed place.
    auto differing = conn.exec(
        "INSERT INTO trip_touched SELECT i.id FROM images i JOIN trip_want w ON w.image_id = i.id "
        "JOIN trips t ON t.id = w.trip_id LEFT JOIN trip_label l ON l.trip_id = t.id "
        "WHERE i.trip_id IS DISTINCT FROM t.id "
        "OR i.lat IS DISTINCT FROM t.lat OR i.lon IS DISTINCT FROM t.lon "
        "OR i.location_accuracy_m IS DISTINCT FROM t.accuracy_m "
        "OR i.location IS NOT NULL "
        "OR (l.trip_id IS NOT NULL AND i.geo_city IS DISTINCT FROM l.label) "
        "OR i.country IS DISTINCT FROM t.country "
        "OR i.country_code IS DISTINCT FROM t.country_code "
        "OR NOT COALESCE(i.location_manual, FALSE)");
    if (!differing) return std::unexpected(differing.error());
    auto rows = conn.query("SELECT i.lr_id FROM images i JOIN trip_touched x ON x.id = i.id "
                           "WHERE i.lr_id IS NOT NULL ORDER BY i.id");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> changed;
    for (std::size_t row = 0; row < rows->row_count(); ++row)
        if (auto lr_id = rows->get_text(row, 0)) changed.push_back(std::move(*lr_id));
    if (changed.empty()) return changed;

    // The give-back, the placement and the cleared rankings stand or fall together: a photo
    // with a new place and its old ranking would look unchanged to every later run.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto written = tx->exec(
        std::string("UPDATE images SET ") + GIVE_BACK_SET +
        " WHERE trip_id IS NOT NULL AND id IN (SELECT id FROM trip_touched) "
        "AND id NOT IN (SELECT image_id FROM trip_want);"
        // The pre-trip columns keep the place of the first placement.
        "UPDATE images SET "
        "pre_trip_location = CASE WHEN images.trip_id IS NULL THEN images.location "
        "ELSE images.pre_trip_location END, "
        "pre_trip_country = CASE WHEN images.trip_id IS NULL THEN images.country "
        "ELSE images.pre_trip_country END, "
        "pre_trip_country_code = CASE WHEN images.trip_id IS NULL THEN images.country_code "
        "ELSE images.pre_trip_country_code END, "
        "lat = t.lat, lon = t.lon, location_accuracy_m = t.accuracy_m, geo_city = l.label, "
        "location = NULL, country = t.country, "
        "country_code = t.country_code, location_manual = TRUE, trip_id = t.id "
        "FROM trip_want w JOIN trips t ON t.id = w.trip_id "
        "LEFT JOIN trip_label l ON l.trip_id = t.id "
        "WHERE images.id = w.image_id AND images.id IN (SELECT id FROM trip_touched);"
        "UPDATE detections SET candidates_geo = NULL "
        "WHERE image_id IN (SELECT id FROM trip_touched);");
    if (!written) return std::unexpected(written.error());
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return changed;
}

} // namespace

Result<bool> any_trip_placement(db::Connection& conn) {
    auto any = conn.query("SELECT EXISTS (SELECT 1 FROM trips) OR EXISTS (SELECT 1 FROM images "
                          "WHERE trip_id IS NOT NULL)");
    if (!any) return std::unexpected(any.error());
    return any->row_count() > 0 && any->get_bool(0, 0).value_or(false);
}

Result<std::vector<TripPoint>> trip_points(db::Connection& conn) {
    auto rows = conn.query("SELECT id, CAST(lat AS DOUBLE), CAST(lon AS DOUBLE), country FROM "
                           "trips WHERE lat IS NOT NULL AND lon IS NOT NULL ORDER BY id");
    if (!rows) return std::unexpected(rows.error());
    std::vector<TripPoint> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lat = rows->get_double(r, 1);
        auto lon = rows->get_double(r, 2);
        if (id && lat && lon) out.push_back({*id, *lat, *lon, rows->get_text(r, 3)});
    }
    return out;
}

Result<std::vector<std::string>> apply(db::Connection& conn, const ApplyScope& scope,
                                       const std::vector<TripLabel>& labels) {
    auto any = any_trip_placement(conn);
    if (!any) return std::unexpected(any.error());
    if (!*any) return std::vector<std::string>{};
    auto changed = placement_run(conn, scope, labels);
    // The temporary tables go in every case; a failure to drop them is harmless (the next run
    // replaces them).
    (void)conn.exec("DROP TABLE IF EXISTS trip_want; DROP TABLE IF EXISTS trip_touched; "
                    "DROP TABLE IF EXISTS trip_label;");
    return changed;
}

std::optional<std::int64_t> eligible_in(db::Connection& conn, const Ymd& start, const Ymd& end) {
    auto rows = conn.execute("SELECT COUNT(*) FROM images i WHERE " + ELIGIBLE +
                                 " AND CAST(i.captured_at AS DATE) BETWEEN CAST(? AS DATE) AND "
                                 "CAST(? AS DATE)",
                             {start.iso(), end.iso()});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_int64(0, 0);
}

} // namespace trips
