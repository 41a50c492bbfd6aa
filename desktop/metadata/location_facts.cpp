// Location facts of one photo.
#include "desktop/metadata/location_facts.hpp"

#include "core/db/duckdb_connection.hpp"

namespace server {

// Reads one `images` row with a single query into a `LocationFacts`, which stays at its defaults
// when the query fails or finds no row.
metadata_sync::LocationFacts location_facts_on(db::Connection& conn, std::string_view lr_id) {
    metadata_sync::LocationFacts facts;
    auto row = conn.execute("SELECT lat, lon, location_accuracy_m, COALESCE(location_manual, FALSE) "
                            "AND trip_id IS NULL, country, country_code FROM images WHERE lr_id = ?",
                            {std::string(lr_id)});
    if (!row || row->row_count() == 0) return facts;
    facts.lat = row->get_double(0, 0);
    facts.lon = row->get_double(0, 1);
    // A NULL accuracy is an empty optional and so not coarse; 500000 gives true, 499999 false.
    facts.coarse = row->get_int64(0, 2) == std::optional<std::int64_t>(500000);
    facts.manual = row->get_bool(0, 3).value_or(false);
    facts.country = row->get_text(0, 4);
    facts.country_code = row->get_text(0, 5);
    return facts;
}

} // namespace server
