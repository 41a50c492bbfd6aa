// Suggested trips and their dismissal. Keys of every answer are in ascending order.
//   GET  /trips/suggest?flights=1|true   200 {"ok": true, "suggestions": [{"countries":
//        [{"code", "name"}], "end", "flightDays", "lat", "lon", "photos", "place", "radiusKm",
//        "start", "stops": [{"end", "lat", "lon", "place", "start"}]}]}; 500 {"error", "ok"}
//   POST /trips/suggest/dismiss {"start", "end"}  200 {"ok": true}; 400 "bad_start"
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/trip_detect/trip_detect.hpp"
#include "desktop/server/request.hpp"

#include <string>
#include <vector>

namespace geo {
class GeoIndex;
} // namespace geo

namespace server {
class ServerState;

/// The body of a dismissal; both texts required.
struct DismissBody {
    std::string start;
    std::string end;
};

/// One observation per photo without a trip that has a capture time, in row order: its own
/// mappable point, else the point of the country its country text names (each text resolved
/// once). Unreadable rows are skipped. Fails with the database error.
Result<std::vector<trip_detect::Obs>> suggest_obs(db::Connection& conn,
                                                  const geo::GeoIndex& countries);

/// The periods of every trip (stages included) and of every dismissal; unreadable rows are
/// skipped. Fails with the database error.
Result<std::vector<trip_detect::Span>> known_spans(db::Connection& conn);

Result<Response> handle_trips_suggest(ServerState& state, const Request& request);
Result<Response> handle_trips_suggest_dismiss(ServerState& state, const Request& request);

} // namespace server
