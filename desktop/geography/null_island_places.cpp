// Photos stored at (0, 0) before such a point counted as no position were given the country
// and city of the Gulf of Guinea; this pass takes them off once, in one grouped statement.
#include "desktop/geography/null_island_places.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/db/transaction.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo/mappable.hpp"
#include "desktop/geography/geo_repairs.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

namespace server {

Result<std::int64_t> clear_null_island_places(db::Connection& conn, const geo::GeoIndex& index) {
    if (geo_repair_done(conn, kNullIslandPlacesKey)) return 0;
    // The country (0, 0) was given by the index; any other came with the photo and stays.
    const geo::GeoResult given = index.country_at(0.0f, 0.0f);
    const std::string derived = "(country = ? OR country_code = ?)";
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto chosen = tx->execute(
        "CREATE OR REPLACE TEMP TABLE null_island_photos AS SELECT id, " + derived +
            " AS derived FROM images WHERE " + geo::no_position_sql("") +
            " AND NOT COALESCE(location_manual, FALSE) AND (geo_city IS NOT NULL OR " + derived +
            ")",
        {given.country, given.code, given.country, given.code});
    if (!chosen) return std::unexpected(chosen.error());
    auto cleared = tx->execute(
        "UPDATE images SET country = CASE WHEN n.derived THEN NULL ELSE images.country END, "
        "country_code = CASE WHEN n.derived THEN NULL ELSE images.country_code END, geo_city = "
        "NULL FROM null_island_photos n WHERE images.id = n.id");
    if (!cleared) return std::unexpected(cleared.error());
    auto marked = tx->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, '1')",
                              {kNullIslandPlacesKey});
    if (!marked) return std::unexpected(marked.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    (void)conn.exec("DROP TABLE IF EXISTS null_island_photos");
    const std::int64_t count = cleared->rows_changed();
    if (count > 0)
        stderr_line(fmt::format("[wrenlo] geo repair (0, 0): cleared the place of {} photo(s)",
                                count));
    return count;
}

} // namespace server
