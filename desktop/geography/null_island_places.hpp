// The one-time start-up pass that takes the country and city label off photos stored at (0, 0),
// the position a device without a fix writes.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace geo {
class GeoIndex;
} // namespace geo

namespace server {

/// Marker key of the pass in the settings table.
inline constexpr std::string_view kNullIslandPlacesKey = "geo_clear_null_island_v1";

/// Once: clears what a photo within 0.000001 of (0, 0) whose place is not set by hand was given
/// for that point: `geo_city`, and `country` and `country_code` when they name the country
/// `index` finds there (a country given with the photo stays); its coordinates stay. The rows,
/// one grouped update and the marker share one transaction. Answers how many photos were
/// changed (0 when already done); on failure nothing changed and the marker stays unset, so the
/// pass runs again at the next start. The caller holds the writer.
Result<std::int64_t> clear_null_island_places(db::Connection& conn, const geo::GeoIndex& index);

} // namespace server
