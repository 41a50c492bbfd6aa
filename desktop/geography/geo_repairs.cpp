// One-time country repairs and the start-up geographic steps.
#include "desktop/geography/geo_repairs.hpp"

#include "core/geo/mappable.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/geo/bundled_data.hpp"
#include "desktop/server/console.hpp"
#include "desktop/sources/source_metadata.hpp"

#include <fmt/format.h>

namespace server {

bool geo_repair_done(db::Connection& conn, std::string_view key) {
    auto rows = conn.execute("SELECT value FROM settings WHERE key = ?", {key});
    if (!rows || rows->row_count() == 0) return false;
    return rows->get_text(0, 0) == "1";
}

void repair_geo_countries(db::Connection& conn, const geo::GeoIndex& current, std::string_view key,
                          const geo::GeoIndex* older) {
    if (geo_repair_done(conn, key)) return;
    auto rows = conn.query(
        "SELECT id, CAST(lat AS DOUBLE), CAST(lon AS DOUBLE), country_code FROM images WHERE lat "
        "IS NOT NULL AND lon IS NOT NULL AND country_code IS NOT NULL AND country_code <> '' AND "
        "NOT COALESCE(location_manual, FALSE) ORDER BY id");
    if (!rows) return; // the marker stays unset: the repair runs again at the next start
    std::size_t corrected = 0;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lat = rows->get_double(r, 1);
        auto lon = rows->get_double(r, 2);
        auto stored = rows->get_text(r, 3);
        if (!id || !lat || !lon || !stored) continue;
        // A position that is no place on Earth proves nothing against the stored country.
        if (!geo::is_placeable(*lat, *lon)) continue;
        const float flat = static_cast<float>(*lat);
        const float flon = static_cast<float>(*lon);
        // A code the older index would not have given came from somewhere else: keep it.
        if (older && older->lookup(flat, flon).code != *stored) continue;
        const geo::GeoResult found = current.lookup(flat, flon);
        if (found.code.empty() || found.code == "XX" || found.code == *stored) continue;
        (void)conn.execute(
            "UPDATE images SET country_code = ?, country = ?, geo_city = NULL WHERE id = ?",
            {found.code, found.country, *id});
        ++corrected;
    }
    (void)conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, '1')", {key});
    if (corrected > 0)
        stderr_line(fmt::format("[wrenlo] geo repair ({}): corrected country for {} photo(s)", key,
                                corrected));
}

void run_geo_startup_repairs(db::Connection& conn, const geo::GeoIndex& current) {
    backfill_geo(conn, [&current](float lat, float lon) { return current.lookup(lat, lon); });
    repair_geo_countries(conn, current, "geo_repair_nearest_country_v1", nullptr);
    constexpr std::string_view coarse_key = "geo_repair_country_10m_v2";
    if (geo_repair_done(conn, coarse_key)) return;
    // With no photo to compare the older outlines change nothing: the pass only records itself,
    // and the outlines are not parsed for it.
    auto candidates = conn.query("SELECT count(*) FROM images WHERE lat IS NOT NULL AND lon IS "
                                 "NOT NULL AND country_code IS NOT NULL AND country_code <> ''");
    if (candidates && candidates->row_count() > 0 && candidates->get_int64(0, 0) == 0) {
        repair_geo_countries(conn, current, coarse_key, nullptr);
        return;
    }
    auto older = geo::GeoIndex::from_geojson(geo::bundled_country_geojson());
    if (!older) {
        stderr_line(fmt::format("[wrenlo] geo repair (1:10m): old index failed to load: {}",
                                older.error().message));
        return;
    }
    repair_geo_countries(conn, current, coarse_key, &*older);
}

} // namespace server
