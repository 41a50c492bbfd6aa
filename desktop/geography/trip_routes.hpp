// The trip routes of the page: list, create, change and delete trips and stages, and preview a
// typed place. Every answer's keys are in ascending order; refusals are {"error", "ok": false}.
//   GET    /trips          200 {"ok": true, "placed": n, "trips": [Trip...]}
//   POST   /trips          TripBody; 200 {"id", "moved", "ok": true}; 400 code
//   PUT    /trips/{id}     TripBody; 200 {"id", "moved", "ok": true}; 400 code; 404 "not_found"
//   DELETE /trips/{id}     200 {"moved", "ok": true}; 404 "not_found"
//   POST   /trips/resolve  TripBody (place, lat, lon, radiusKm); 200 {"ok": true, "place"}
// TripBody: {"start", "end", "name", "place": text, "lat", "lon", "radiusKm": number|null,
// "parentId": integer|null}, every key optional. A database failure is 500 with its text.
#pragma once

#include "core/trips/trip.hpp"
#include "core/trips/ymd.hpp"
#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// The body of create, update and resolve; absent texts are empty.
struct TripBody {
    std::string start;
    std::string end;
    std::string name;
    std::string place;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> radius_km;
    std::optional<std::int64_t> parent_id;
};

/// The 422 rejection of the first of `keys` that `body` gives as null (texts may be absent but
/// not null); nothing to refuse otherwise.
Read<void> refuse_null_texts(const nlohmann::json& body,
                             std::initializer_list<std::string_view> keys);

/// Reads the body; a member of the wrong type (a null text included) is the 422 rejection.
Read<TripBody> read_trip_body(const nlohmann::json& body);

/// The checked dates and place of a body.
struct ValidTrip {
    ::trips::Ymd start;
    ::trips::Ymd end;
    std::optional<::trips::ResolvedPlace> place;
};

/// Start and end as ISO dates or day-first dates (a blank end is the start day), then the
/// place (none without text and point). Refused with bad_start, bad_end, end_before_start or
/// the place's code.
std::expected<ValidTrip, ::trips::TripError> validated(const ServerState& state,
                                                       const TripBody& body);

/// Creates (no id) or updates the trip, links a new stage to "parentId" (a refused link removes
/// the new trip), then places all photos again: the answer of create and update.
Response save_trip(const ServerState& state, std::optional<std::int64_t> id, const TripBody& body);

/// 400 {"error": code, "ok": false}.
Response trip_error(::trips::TripError code);

Result<Response> handle_trips_list(ServerState& state, const Request& request);
Result<Response> handle_trip_create(ServerState& state, const Request& request);
Result<Response> handle_trip_update(ServerState& state, const Request& request);
Result<Response> handle_trip_delete(ServerState& state, const Request& request);
Result<Response> handle_trip_resolve(ServerState& state, const Request& request);

} // namespace server
