// The places view of the dashboard and the photos of the places the page selected.
//   GET /places?<scope>&groups=JSON   200 {"places": [{"byGroup": {group: n}, "cc", "country",
//       "lat", "lon", "photos", "place"}]}, most photos first (in the dashboard view frame)
//   GET /places/photos?<scope>&limit=n   200 {"photos": [{"lat", "lon", "lrId",
//       "thumbVersion"}]}, newest first, 20000 by default, 1..50000
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/server/request.hpp"
#include "desktop/store_views/bound_sql.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace server {
class ServerState;

/// The membership query of the places view: per place group (own place key, country, bare
/// label, label with its code) kept as some counted photo's own key, its name, a country and
/// code of the photos it owns, mean point and row count, most rows first.
BoundSql places_membership_sql(const CardScope& scope, float threshold);

/// The place rows of the scope; with a group map or a group filter each row counts its photos
/// per animal group, and a group filter keeps only places with photos in those groups, counting
/// their union. A failing query gives no places. Never fails.
nlohmann::json places_value(db::Connection& conn, const CardScope& scope, float threshold,
                            const std::optional<collections::GearGroupMap>& groups);

/// The "limit" of the photo list: a signed decimal integer, else 20000; clamped to 1..50000.
std::int64_t places_photos_limit(const std::map<std::string, std::string>& params);

/// Up to `limit` counted photos of the scope's selected places, newest first; no photos
/// without a place selection or when the query fails. Never fails.
nlohmann::json places_photos_value(db::Connection& conn, const CardScope& scope, float threshold,
                                   std::int64_t limit);

Result<Response> handle_places(ServerState& state, const Request& request);
Result<Response> handle_places_photos(ServerState& state, const Request& request);

} // namespace server
