// Trip places resolved with the server's country index and the built-in cities, and the city
// label of a point.
#pragma once

#include "core/trips/trip.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace geo {
class GeoIndex;
} // namespace geo

namespace server {
class ServerState;

/// `::trips::resolve_place` with the server's country index and the built-in city index;
/// unknown_place when the server holds no country index.
std::expected<::trips::ResolvedPlace, ::trips::TripError>
resolve_trip_place(const ServerState& state, std::string_view text, std::optional<double> lat,
        std::optional<double> lon, std::optional<double> radius_km);

/// No place when the trimmed text is empty and neither lat nor lon is given (a radius alone
/// is ignored); otherwise `resolve` with its refusals.
std::expected<std::optional<::trips::ResolvedPlace>, ::trips::TripError>
optional_place(const ServerState& state, std::string_view text, std::optional<double> lat,
               std::optional<double> lon, std::optional<double> radius_km);

/// The label of the best built-in city within 40 km of the point, followed by ", " and the
/// country code found there when there is one; nothing when no city is near.
std::optional<std::string> place_label(const geo::GeoIndex& countries, double lat, double lon);

} // namespace server
