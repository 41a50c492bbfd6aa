// Source metadata applied in bulk: one temporary table filled through the appender, then five
// set-based statements (metadata, trip release, candidates of moved photos, new positions); the
// country backfill likewise writes what it found in one statement.
#include "desktop/sources/source_metadata.hpp"
#include "core/geo/mappable.hpp"

#include "core/capture_date/source_set.hpp"
#include "core/common/text.hpp"
#include "core/db/appender.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/image_source/exposure_forms.hpp"
#include "core/xmp/ratings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace server {

namespace {

// Brings stored photos in line with what a source reports, by staging the values in temporary
// tables and updating `images` with joins instead of row by row. `apply_source_metadata_with`
// fills `meta_upd`, then updates metadata, releases trip positions, forgets stale candidates and
// writes new positions; each step relies on the state left by the one before. Relocation clears
// the country code, which is what makes `backfill_geo` pick those photos up. The columns below
// must keep the order in which `meta_upd_row` lists its values, since rows are appended without
// column names.
constexpr std::string_view kMetaUpdTable =
    "DROP TABLE IF EXISTS meta_upd; CREATE TEMP TABLE meta_upd (lr_id VARCHAR, camera_make "
    "VARCHAR, camera_model VARCHAR, lens VARCHAR, focal_mm DOUBLE, iso VARCHAR, aperture "
    "VARCHAR, shutter_speed VARCHAR, captured_at VARCHAR, lat FLOAT, lon FLOAT, camera_serial "
    "VARCHAR, rating INTEGER, color_label VARCHAR)";

// The countries found by the backfill, by photo id.
constexpr std::string_view kGeoFillTable =
    "DROP TABLE IF EXISTS geo_fill; CREATE TEMP TABLE geo_fill (id BIGINT, code VARCHAR, "
    "country VARCHAR)";

// Rows of `meta_upd` whose reported position may replace the stored one.
constexpr std::string_view kValidUpdPosition =
    "isfinite(u.lat) AND isfinite(u.lon) AND u.lat BETWEEN -90 AND 90 AND "
    "u.lon BETWEEN -180 AND 180";

// Both coordinates present, finite, within range and not both 0.
bool source_position_valid(const image_source::PhotoMeta& meta) {
    if (!meta.lat || !meta.lon) return false;
    const float lat = *meta.lat, lon = *meta.lon;
    // NaN has to be caught here: it compares false with everything, so the range test below would
    // let it through.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
    if (std::fabs(lat) > 90.0f || std::fabs(lon) > 180.0f) return false;
    // Only the exact pair 0, 0 is refused; latitude 0 with longitude 10 is a valid point on the
    // equator.
    return !(lat == 0.0f && lon == 0.0f);
}

// Builds one `meta_upd` row. A refused position is stored as NULL in both columns, so
// `kValidUpdPosition` is not true for it and the release and relocation statements pass the photo
// by, while its other metadata is still applied.
std::vector<db::Param> meta_upd_row(const std::string& lr_id, const image_source::PhotoMeta& m) {
    const bool position = source_position_valid(m);
    std::optional<std::string> serial;
    if (m.camera_serial) {
        // A serial made only of blanks becomes NULL, so the COALESCE in the update keeps the
        // stored serial instead of blanking it.
        auto trimmed = common::trim_ascii(*m.camera_serial);
        if (!trimmed.empty()) serial = std::string(trimmed);
    }
    std::optional<std::int64_t> rating;
    // Out-of-range ratings are pulled to the nearest end: -1 is stored as 0 and 7 as 5. An absent
    // rating stays NULL, which the rating clause treats differently from 0.
    if (m.rating) rating = std::clamp<std::int64_t>(*m.rating, 0, 5);
    std::optional<std::string> aperture, shutter;
    if (m.aperture) aperture = image_source::canonical_aperture(*m.aperture);
    if (m.shutter_speed) shutter = image_source::canonical_shutter(*m.shutter_speed);
    std::optional<double> lat, lon;
    if (position) lat = *m.lat, lon = *m.lon;
    return {lr_id,        m.camera_make,  m.camera_model, m.lens,   m.focal_mm,
            m.iso,        aperture,       shutter,        m.captured_at, lat,
            lon,          serial,         rating,         xmp::color_label_of(m.color_label)};
}

} // namespace

Result<SourceMetaCounts> apply_source_metadata_with(
    db::Connection& conn, const geo::CountryLookup* countries, std::string_view catalog,
    const std::unordered_map<std::string, image_source::PhotoMeta>& metas,
    bool ratings_from_source) {
    // The leading DROP matters: the error returns further down leave `meta_upd` behind, and the
    // next call on this connection would otherwise meet the old table.
    if (auto made = conn.exec(kMetaUpdTable); !made) return std::unexpected(made.error());
    {
        auto appender = db::Appender::open(conn, "meta_upd");
        if (!appender) return std::unexpected(appender.error());
        // The map holds an `lr_id` once, so a photo joins at most one staged row and the updates
        // have no competing values to choose from.
        for (const auto& [lr_id, meta] : metas)
            if (auto row = appender->append_row(meta_upd_row(lr_id, meta)); !row)
                return std::unexpected(row.error());
        // A failed final flush would leave the statements below running on missing rows and
        // reporting (0, 0) as success.
        if (auto closed = appender->close(); !closed) return std::unexpected(closed.error());
    }

    // With `ratings_from_source`, a NULL in the staged row clears the stored rating or label.
    // Otherwise NULL means nothing was reported: a stored rating of 4 stays 4, but a reported 0
    // still replaces it.
    const std::string rating_clause =
        ratings_from_source ? "rating = u.rating, color_label = u.color_label, "
                            : "rating = COALESCE(u.rating, images.rating), "
                              "color_label = COALESCE(u.color_label, images.color_label), ";
    std::string camera_clause;
    // Each turn adds a piece such as `lens = COALESCE(u.lens, images.lens), `, so a value the
    // source leaves out never erases a stored one. The trailing comma is needed because the
    // capture date assignments follow directly. The names come from this fixed list, so joining
    // them into the SQL brings in no outside text.
    for (std::string_view column : {"camera_make", "camera_model", "lens", "focal_mm", "iso",
                                    "aperture", "shutter_speed", "camera_serial"})
        camera_clause += std::string(column) + " = COALESCE(u." + std::string(column) +
                         ", images." + std::string(column) + "), ";
    // TRY_CAST turns an unreadable date into NULL; a plain CAST would fail the statement and with
    // it the update of all the photos.
    const std::string metadata_sql =
        "UPDATE images SET " + rating_clause + camera_clause +
        capture_date::source_set("images.", "TRY_CAST(u.captured_at AS TIMESTAMP)") +
        " FROM meta_upd u WHERE images.lr_id = u.lr_id AND images.catalog = ?";
    auto updated = conn.execute(metadata_sql, {catalog});
    if (!updated) return std::unexpected(updated.error());

    // A position reported by the source outranks one taken from a trip. The right-hand sides read
    // the row as it was before the update, so the `pre_trip_*` values can be copied back and
    // cleared in one statement. This must run before the `moved` query: it empties the coordinates
    // and the manual flag, which makes the released photos qualify there.
    auto released = conn.execute(
        "UPDATE images SET lat = NULL, lon = NULL, location_accuracy_m = NULL, geo_city = NULL, "
        "location = images.pre_trip_location, country = images.pre_trip_country, "
        "country_code = images.pre_trip_country_code, location_manual = FALSE, trip_id = NULL, "
        "pre_trip_location = NULL, pre_trip_country = NULL, pre_trip_country_code = NULL "
        "FROM meta_upd u WHERE images.lr_id = u.lr_id AND images.catalog = ? AND "
        "images.trip_id IS NOT NULL AND " +
            std::string(kValidUpdPosition),
        {catalog});
    if (!released) return std::unexpected(released.error());

    // Selects photos that have no full position or whose position differs by more than 0.00001
    // degrees, about one metre of latitude: 10.00000 against 10.00002 counts as moved, against
    // 10.000005 it does not. The tolerance keeps rounding from causing a new country lookup on
    // every run. Manually placed photos are left out, and a NULL flag counts as not manual.
    const std::string moved =
        "SELECT images.id FROM images JOIN meta_upd u ON images.lr_id = u.lr_id WHERE "
        "images.catalog = ? AND " +
        std::string(kValidUpdPosition) +
        " AND NOT COALESCE(images.location_manual, FALSE) AND (images.lat IS NULL OR "
        "images.lon IS NULL OR abs(images.lat - u.lat) > 0.00001 OR "
        "abs(images.lon - u.lon) > 0.00001)";
    // Has to come before the relocation. Once the new coordinates are stored they equal the staged
    // ones, `moved` selects nothing, and the detections would keep candidates worked out for the
    // old place.
    auto forgotten = conn.execute(
        "UPDATE detections SET candidates_geo = NULL WHERE image_id IN (" + moved + ")",
        {catalog});
    if (!forgotten) return std::unexpected(forgotten.error());
    // The country fields describe the old place, so they go together with it; the emptied code
    // also marks the photo for the backfill.
    auto relocated = conn.execute(
        "UPDATE images SET lat = u.lat, lon = u.lon, country = NULL, country_code = NULL, "
        "geo_city = NULL FROM meta_upd u WHERE images.lr_id = u.lr_id AND images.id IN (" +
            moved + ")",
        {catalog});
    if (!relocated) return std::unexpected(relocated.error());

    (void)conn.exec("DROP TABLE IF EXISTS meta_upd");
    const SourceMetaCounts counts{static_cast<std::uint64_t>(updated->rows_changed()),
                                  static_cast<std::uint64_t>(relocated->rows_changed())};
    // The backfill has no catalog filter, so photos of other sources that lack a country code are
    // filled in the same pass. Its failure does not change the returned counts.
    if (countries && counts.second > 0) backfill_geo(conn, *countries);
    return counts;
}

// Works in three steps: read the photos that lack a code, look up their countries in memory, then
// stage and write the results. Photos that get no result keep their missing code and are looked up
// again on the next call.
void backfill_geo(db::Connection& conn, const geo::CountryLookup& countries) {
    auto rows = conn.query(
        "SELECT id, CAST(lat AS DOUBLE), CAST(lon AS DOUBLE) FROM images WHERE lat IS NOT NULL "
        "AND lon IS NOT NULL AND (country_code IS NULL OR country_code = '')");
    if (!rows) return;
    std::vector<std::vector<db::Param>> found_rows;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lat = rows->get_double(r, 1);
        auto lon = rows->get_double(r, 2);
        if (!id || !lat || !lon || geo::no_position(*lat, *lon)) continue;
        const auto found = countries(static_cast<float>(*lat), static_cast<float>(*lon));
        // An empty code and "XX" both count as no country found; storing "XX" would take the photo
        // out of later backfills.
        if (found.code.empty() || found.code == "XX") continue;
        found_rows.push_back({*id, found.code, found.country});
    }
    if (found_rows.empty()) return;

    // The found countries go into a temporary table and `images` takes them in one statement,
    // so the photos are filled all together or not at all, in the caller's transaction if any.
    auto filled = [&]() -> Result<std::int64_t> {
        if (auto made = conn.exec(kGeoFillTable); !made) return std::unexpected(made.error());
        {
            auto appender = db::Appender::open(conn, "geo_fill");
            if (!appender) return std::unexpected(appender.error());
            for (const auto& row : found_rows)
                if (auto appended = appender->append_row(row); !appended)
                    return std::unexpected(appended.error());
            if (auto closed = appender->close(); !closed) return std::unexpected(closed.error());
        }
        // The code is set in every matched row, the name only where it is missing: a photo with
        // country 'France' and no code gets the code and keeps its name.
        auto updated = conn.execute(
            "UPDATE images SET country_code = f.code, country = CASE WHEN images.country IS NULL "
            "OR images.country = '' THEN f.country ELSE images.country END FROM geo_fill f "
            "WHERE images.id = f.id");
        if (!updated) return std::unexpected(updated.error());
        return updated->rows_changed();
    }();
    (void)conn.exec("DROP TABLE IF EXISTS geo_fill");
    if (!filled)
        std::fprintf(stderr, "[wrenlo] geo backfill failed, no country filled: %s\n",
                     filled.error().message.c_str());
    else if (*filled > 0)
        std::fprintf(stderr, "[wrenlo] geo backfill: filled country for %lld photo(s)\n",
                     static_cast<long long>(*filled));
}

} // namespace server
