// Photos stored at (0, 0) before such a point counted as no position were given the country
// and city of the Gulf of Guinea; this pass takes them off once, in one grouped statement.
#include "desktop/geography/null_island_places.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/db/transaction.hpp"
#include "core/geo/mappable.hpp"
#include "desktop/geography/geo_repairs.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

namespace server {

Result<std::int64_t> clear_null_island_places(db::Connection& conn) {
    if (geo_repair_done(conn, kNullIslandPlacesKey)) return 0;
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto chosen = tx->exec(
        "CREATE OR REPLACE TEMP TABLE null_island_photos AS SELECT id FROM images WHERE " +
        geo::no_position_sql("") +
        " AND NOT COALESCE(location_manual, FALSE) AND (country IS NOT NULL OR country_code IS "
        "NOT NULL OR geo_city IS NOT NULL)");
    if (!chosen) return std::unexpected(chosen.error());
    auto cleared = tx->execute(
        "UPDATE images SET country = NULL, country_code = NULL, geo_city = NULL FROM "
        "null_island_photos n WHERE images.id = n.id");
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
