// One-time country repairs and the start-up geographic steps.
#include "desktop/geography/geo_repairs.hpp"

#include "core/geo/mappable.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/appender.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/geo/bundled_data.hpp"
#include "desktop/server/console.hpp"
#include "desktop/sources/source_metadata.hpp"

#include <fmt/format.h>

#include <vector>

namespace server {

bool geo_repair_done(db::Connection& conn, std::string_view key) {
    auto rows = conn.execute("SELECT value FROM settings WHERE key = ?", {key});
    if (!rows || rows->row_count() == 0) return false;
    return rows->get_text(0, 0) == "1";
}

namespace {

/// Gives each photo of `fixes` (id, code, name) its code and name and clears its city, and writes
/// the marker `key`, in one transaction: the marker is stored with the last change, never
/// without it. The first failure, with nothing written.
Result<void> apply_country_fixes(db::Connection& conn, std::string_view key,
                                 const std::vector<std::vector<db::Param>>& fixes) {
    auto updated = db::update_from_temp(
        conn, "geo_repair_fix",
        "CREATE OR REPLACE TEMP TABLE geo_repair_fix (id BIGINT, code TEXT, name TEXT)", fixes,
        "UPDATE images SET country_code = f.code, country = f.name, geo_city = NULL FROM "
        "geo_repair_fix f WHERE images.id = f.id",
        [&]() -> Result<void> {
            if (geo_repair_before_commit_for_tests) geo_repair_before_commit_for_tests();
            return database_migrations::set_setting(conn, key, "1");
        });
    if (!updated) return std::unexpected(updated.error());
    return {};
}

} // namespace

void repair_geo_countries(db::Connection& conn, const geo::GeoIndex& current, std::string_view key,
                          const geo::GeoIndex* older) {
    if (geo_repair_done(conn, key)) return;
    auto rows = conn.query(
        "SELECT id, CAST(lat AS DOUBLE), CAST(lon AS DOUBLE), country_code FROM images WHERE lat "
        "IS NOT NULL AND lon IS NOT NULL AND country_code IS NOT NULL AND country_code <> '' AND "
        "NOT COALESCE(location_manual, FALSE) ORDER BY id");
    if (!rows) return; // the marker stays unset: the repair runs again at the next start
    // The corrections are found in memory and written together with the marker.
    std::vector<std::vector<db::Param>> fixes;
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
        fixes.push_back({*id, found.code, found.country});
    }
    if (auto applied = apply_country_fixes(conn, key, fixes); !applied) {
        stderr_line(fmt::format("[wrenlo] geo repair ({}) failed, retried at the next start: {}",
                                key, applied.error().message));
        return;
    }
    if (!fixes.empty())
        stderr_line(fmt::format("[wrenlo] geo repair ({}): corrected country for {} photo(s)", key,
                                fixes.size()));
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
