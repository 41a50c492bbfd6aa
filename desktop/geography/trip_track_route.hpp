// The route of one trip on the map.
//   GET /trips/{id}/track?<browse filter>&catalog=   200 {"countries": [code], "end", "id",
//       "km", "located", "ok": true, "photos", "start", "stops": [{"countryCode", "cover",
//       "flight", "lat", "lon", "lrIds", "photos", "place", "species": [...]}]}
//   404 {"error": "not_found", "ok": false}; 500 {"error": text, "ok": false}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {
class ServerState;

Result<Response> handle_trip_track(ServerState& state, const Request& request);

} // namespace server
