// Place-key SQL built around the one place-label expression.
#include "desktop/store_views/place_key_sql.hpp"

#include "core/collections/sql_fragments.hpp"

#include <fmt/format.h>

namespace server {

// Builds the photo table with its place label and the key that tells equal labels apart, which
// reads `place_k_` from that table.
std::string images_with_place_key_sql() {
    return fmt::format("(SELECT i.*, {} AS place_k_ FROM images i)", collections::PLACE_SQL);
}

// A label used under "FR" and "US" gets its code appended; photos without a code keep the plain
// label.
std::string place_key_sql() {
    return fmt::format(
        "CASE WHEN nullif(i.country_code, '') IS NOT NULL AND i.place_k_ IN ( SELECT {} FROM "
        "images i WHERE nullif(i.country_code, '') IS NOT NULL GROUP BY 1 HAVING count(DISTINCT "
        "upper(i.country_code)) > 1) THEN i.place_k_ || ' (' || upper(i.country_code) || ')' "
        "ELSE i.place_k_ END",
        collections::PLACE_SQL);
}

} // namespace server
