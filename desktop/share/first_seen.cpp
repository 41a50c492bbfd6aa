// First sightings: one grouped statement over the scope without its period.
#include "desktop/share/first_seen.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/store_views/card_scope.hpp"
#include "desktop/store_views/detection_clauses.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {

// Looks up each named species' earliest capture time in one grouped query and returns the times
// keyed by species. The scope loses its period first, and that copy then supplies both the SQL
// filter and its bind values, so the two must keep coming from the same object. Rows flow straight
// into a JSON object, with a last check against the scope's species list.
Result<nlohmann::json> first_seen_value(db::Connection& conn, const CardScope& scope,
                                        float min_conf) {
    // Starts as an object so that no sightings gives {} and not null.
    nlohmann::json first_seen = nlohmann::json::object();
    if (scope.species.empty()) return nlohmann::json{{"firstSeen", std::move(first_seen)}};
    // A scope limited to 2024 still reports a species first photographed in 2019 with its 2019
    // time.
    const CardScope all_dates = CardScope::without_period(scope);
    const std::string sql =
        "SELECT " + species_key_sql("d") +
        " AS sp, CAST(MIN(i.captured_at) AS VARCHAR) AS first FROM detections "
        "d JOIN images i ON i.id = d.image_id WHERE i.captured_at IS NOT NULL "
        "AND " +
        std::string(IDENTIFIED_CLAUSE) + " AND " + std::string(CONFIDENCE_CLAUSE) +
        " AND COALESCE(d.state, '') <> 'rejected'" + all_dates.full_clause() + " GROUP BY sp";
    auto rows = conn.execute(sql, all_dates.full_binds(min_conf));
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        auto first = rows->get_text(r, 1);
        // Breeds and searched places widen the scope's detection filter beyond its species.
        if (key && first &&
            std::find(all_dates.species.begin(), all_dates.species.end(), *key) !=
                all_dates.species.end())
            first_seen[*key] = *first;
    }
    return nlohmann::json{{"firstSeen", std::move(first_seen)}};
}

} // namespace server
