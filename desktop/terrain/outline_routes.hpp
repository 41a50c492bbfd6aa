// Routes serving the outline texts built into the program to the page.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// GET "/geo/land": the country-shaped land areas as GeoJSON ("application/json", no caching
/// header). Never fails.
Result<Response> get_geo_land(ServerState& state, const Request& request);

/// GET "/geo/outlines": the country outlines as GeoJSON ("application/geo+json", cached by the
/// page for a year). Never fails.
Result<Response> get_geo_outlines(ServerState& state, const Request& request);

} // namespace server
