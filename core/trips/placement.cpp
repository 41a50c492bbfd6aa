// One placement run: the winning trip of each eligible photo, computed in the database, and the
// writes of the photos whose placement differs.
#include "core/trips/placement.hpp"

#include "core/trips/give_back_sql.hpp"
#include "core/trips/sql_list.hpp"

#include <type_traits>

namespace trips {
namespace {

std::string placement_scope_filter(const ApplyScope& scope) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ApplyAll>)
                return "";
            else if constexpr (std::is_same_v<S, ApplyPhoto>)
                return " AND i.lr_id = " + sql_list({s.lr_id});
            else if constexpr (std::is_same_v<S, ApplyPhotos>)
                return " AND i.lr_id IN (" + sql_list(s.lr_ids) + ")";
            else
                return " AND i.id > " + std::to_string(s.after);
        },
        scope);
}

Result<std::vector<std::string>> placement_run(db::Connection& conn, const ApplyScope& scope) {
    const std::string filter = placement_scope_filter(scope);
    const std::string eligible =
        "i.captured_at IS NOT NULL AND (i.trip_id IS NOT NULL OR ((i.lat IS NULL OR i.lon IS NULL) "
        "AND NOT COALESCE(i.location_manual, FALSE)))" +
        filter;
    // Stages before trips, then the shortest span, then the newest trip.
    auto want = conn.exec(
        "CREATE OR REPLACE TEMP TABLE trip_want AS SELECT image_id, trip_id FROM ("
        "SELECT i.id AS image_id, t.id AS trip_id, row_number() OVER (PARTITION BY i.id ORDER BY "
        "(t.parent_id IS NULL), date_diff('day', t.start_date, t.end_date), t.id DESC) AS rank "
        "FROM images i JOIN trips t ON CAST(i.captured_at AS DATE) BETWEEN t.start_date AND "
        "t.end_date AND t.lat IS NOT NULL AND t.lon IS NOT NULL WHERE " +
        eligible + ") WHERE rank = 1");
    if (!want) return std::unexpected(want.error());
    auto touched =
        conn.exec("CREATE OR REPLACE TEMP TABLE trip_touched AS "
                  "SELECT i.id FROM images i WHERE i.trip_id IS NOT NULL" +
                  filter +
                  " AND NOT EXISTS (SELECT 1 FROM trip_want w WHERE w.image_id = i.id) "
                  "UNION SELECT i.id FROM images i JOIN trip_want w ON w.image_id = i.id "
                  "JOIN trips t ON t.id = w.trip_id WHERE i.trip_id IS DISTINCT FROM t.id "
                  "OR i.lat IS DISTINCT FROM t.lat OR i.lon IS DISTINCT FROM t.lon "
                  "OR i.location_accuracy_m IS DISTINCT FROM t.accuracy_m "
                  "OR i.location IS DISTINCT FROM nullif(t.place, t.country) "
                  "OR i.country IS DISTINCT FROM t.country "
                  "OR i.country_code IS DISTINCT FROM t.country_code "
                  "OR NOT COALESCE(i.location_manual, FALSE)");
    if (!touched) return std::unexpected(touched.error());
    auto rows = conn.query("SELECT i.lr_id FROM images i JOIN trip_touched x ON x.id = i.id "
                           "WHERE i.lr_id IS NOT NULL ORDER BY i.id");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> changed;
    for (std::size_t row = 0; row < rows->row_count(); ++row)
        if (auto lr_id = rows->get_text(row, 0)) changed.push_back(std::move(*lr_id));
    if (changed.empty()) return changed;

    // The give-back and the placement; the pre-trip columns keep the place of the first one.
    auto written = conn.exec(
        std::string("UPDATE images SET ") + GIVE_BACK_SET +
        " WHERE trip_id IS NOT NULL AND id IN (SELECT id FROM trip_touched) "
        "AND id NOT IN (SELECT image_id FROM trip_want);"
        "UPDATE images SET "
        "pre_trip_location = CASE WHEN images.trip_id IS NULL THEN images.location "
        "ELSE images.pre_trip_location END, "
        "pre_trip_country = CASE WHEN images.trip_id IS NULL THEN images.country "
        "ELSE images.pre_trip_country END, "
        "pre_trip_country_code = CASE WHEN images.trip_id IS NULL THEN images.country_code "
        "ELSE images.pre_trip_country_code END, "
        "lat = t.lat, lon = t.lon, location_accuracy_m = t.accuracy_m, geo_city = NULL, "
        "location = nullif(t.place, t.country), country = t.country, "
        "country_code = t.country_code, location_manual = TRUE, trip_id = t.id "
        "FROM trip_want w JOIN trips t ON t.id = w.trip_id "
        "WHERE images.id = w.image_id AND images.id IN (SELECT id FROM trip_touched);"
        "UPDATE detections SET candidates_geo = NULL "
        "WHERE image_id IN (SELECT id FROM trip_touched);");
    if (!written) return std::unexpected(written.error());
    return changed;
}

} // namespace

Result<std::vector<std::string>> apply(db::Connection& conn, const ApplyScope& scope) {
    auto any = conn.query("SELECT EXISTS (SELECT 1 FROM trips) OR EXISTS (SELECT 1 FROM images "
                          "WHERE trip_id IS NOT NULL)");
    if (!any) return std::unexpected(any.error());
    if (any->row_count() == 0 || !any->get_bool(0, 0).value_or(false))
        return std::vector<std::string>{};
    auto changed = placement_run(conn, scope);
    // The temporary tables go in every case; a failure to drop them is harmless (the next run
    // replaces them).
    (void)conn.exec("DROP TABLE IF EXISTS trip_want; DROP TABLE IF EXISTS trip_touched;");
    return changed;
}

} // namespace trips
