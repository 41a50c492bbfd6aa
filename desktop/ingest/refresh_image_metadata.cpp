/*
 * Brings a stored photo's row up to date with newly sent values, mostly through one UPDATE
 * assembled from the values present. The place comes first: the old position is noted, a trip
 * release is tried, and only then is the hand-placed flag read. Country and city are handled by
 * separate statements before the assembled one writes the coordinates. The old position is finally
 * used to drop geographic verdicts if the photo moved. Statement results are mostly ignored, so
 * the caller learns of no failure.
 */
#include "desktop/ingest/refresh_image_metadata.hpp"

#include "core/capture_date/source_set.hpp"
#include "core/country_names/country_names.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/image_source/exposure_forms.hpp"
#include "core/trips/release_for_gps.hpp"
#include "desktop/ingest/photo_point.hpp"

#include <vector>

namespace server {
namespace {

// An absent text becomes SQL NULL, so a missing country clears its column, whereas the other
// absent fields leave theirs untouched.
db::Param refresh_text_param(std::optional<std::string_view> text) {
    if (!text) return db::Param(nullptr);
    return db::Param(std::string(*text));
}

} // namespace

void refresh_image_metadata(db::Connection& conn, std::string_view lr_id, std::optional<float> lat,
                            std::optional<float> lon, std::optional<std::string_view> country,
                            std::optional<std::string_view> country_code,
                            std::optional<std::int32_t> rating,
                            std::optional<std::string_view> color_label,
                            std::optional<bool> edited,
                            std::optional<std::string_view> captured_at, const Gear& gear,
                            std::optional<std::string_view> preview_digest) {
    // Must be read before anything below can change the position, or the final comparison would
    // see no move.
    const std::optional<PhotoPoint> before = photo_point(conn, lr_id);
    (void)::trips::release_for_gps(conn, lr_id, lat, lon);
    auto row = conn.execute("SELECT id, COALESCE(location_manual, FALSE) FROM images WHERE lr_id = ?",
                            {std::string(lr_id)});
    if (!row || row->row_count() == 0) return;
    const auto id = row->get_int64(0, 0);
    if (!id) return;
    const bool manual = row->get_bool(0, 1).value_or(false);

    std::vector<std::string> sets;
    std::vector<db::Param> params;
    if (!manual) {
        (void)conn.execute("UPDATE images SET country = ? WHERE id = ?",
                           {refresh_text_param(country), *id});
        (void)conn.execute("UPDATE images SET country_code = ? WHERE id = ?",
                           {refresh_text_param(country_code), *id});
        (void)::country_names::normalize_photo(conn, *id);
        // Compares with the coordinates still in the row, so it must run before they are
        // overwritten below. A stored latitude of 48.1 against a new 48.2 differs by more than
        // 0.00001 and clears the city.
        if (lat && lon)
            (void)conn.execute("UPDATE images SET geo_city = NULL WHERE id = ? AND (lat IS NULL OR "
                               "lon IS NULL OR abs(lat - ?) > 0.00001 OR abs(lon - ?) > 0.00001)",
                               {*id, double(*lat), double(*lon)});
        if (lat) {
            sets.emplace_back("lat = ?");
            params.emplace_back(double(*lat));
        }
        if (lon) {
            sets.emplace_back("lon = ?");
            params.emplace_back(double(*lon));
        }
    }
    if (rating) {
        sets.emplace_back("rating = ?");
        params.emplace_back(*rating);
    }
    if (color_label) {
        sets.emplace_back("color_label = ?");
        params.emplace_back(std::string(*color_label));
    }
    if (edited) {
        sets.emplace_back("edited = ?");
        params.emplace_back(*edited);
    }
    if (captured_at) {
        // This one fragment takes the date twice; values are bound by position, so dropping either
        // would shift all that follow.
        sets.push_back(capture_date::source_set("", capture_date::bound_date));
        params.emplace_back(std::string(*captured_at));
        params.emplace_back(std::string(*captured_at));
    }
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"camera_make", &gear.camera_make}, {"camera_model", &gear.camera_model},
        {"camera_serial", &gear.camera_serial}, {"lens", &gear.lens},
        {"iso", &gear.iso}, {"aperture", &gear.aperture},
        {"shutter_speed", &gear.shutter_speed},
    };
    for (const auto& [column, value] : texts) {
        if (!*value) continue;
        sets.push_back(std::string(column) + " = ?");
        // Text without a canonical form is stored as it came.
        params.emplace_back(
            image_source::canonical_exposure_text(column, **value).value_or(**value));
    }
    if (gear.focal_mm) {
        sets.emplace_back("focal_mm = ?");
        params.emplace_back(*gear.focal_mm);
    }
    if (preview_digest) {
        sets.emplace_back("preview_digest = ?");
        params.emplace_back(std::string(*preview_digest));
    }
    // An empty SET list would not be valid SQL.
    if (sets.empty()) return;
    std::string sql = "UPDATE images SET ";
    for (std::size_t i = 0; i < sets.size(); ++i)
        sql += (i ? ", " : "") + sets[i];
    sql += " WHERE id = ?";
    // Bound last, because its placeholder follows those of the SET list.
    params.emplace_back(*id);
    (void)conn.execute(sql, params);
    forget_geo_verdicts_if_moved(conn, lr_id, before);
}

} // namespace server
