// The map and globe reads of the page; every answer is JSON with its keys in ascending order.
//   GET /geo/countries        200 {"countries": [{"code", "lat"?, "lon"?, "name"}]}
//   GET /geo/places/search?q=&limit=   200 {"places": [{"cc", "country", "lat", "lon", "name",
//       "population"}]}; 400 without "q" or with a "limit" that is not an unsigned integer
//   GET /globe/cells?<scope>&groups=JSON   200 {"cells": [lat, lon, class index, ...],
//       "classes", "count", "species"}, or {"cells": [], "classes": [], "error": text}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace server {
class ServerState;

/// The query of the place search.
struct PlacesSearchQuery {
    std::string q;
    std::optional<std::uint64_t> limit;
};

/// At most this many places: 8 without a limit, 0 counts as 1, above 20 as 20. Never fails.
std::size_t places_search_limit(const PlacesSearchQuery& query);

Result<Response> handle_geo_countries(ServerState& state, const Request& request);
Result<Response> handle_geo_places_search(ServerState& state, const Request& request);
Result<Response> handle_globe_cells(ServerState& state, const Request& request);

} // namespace server
