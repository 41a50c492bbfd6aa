// Turning a typed trip place (country, code, city, "city, country", "city (country)") or a point
// with an optional radius into a resolved place, offline, from the country and city indexes.
#pragma once

#include "core/geo/city_index.hpp"
#include "core/geo/country_index.hpp"
#include "core/trips/trip.hpp"

#include <expected>
#include <optional>
#include <string_view>

namespace trips {

/// The country the trimmed text names: a name or alias of any language of the alias table, or
/// a bare upper-case two-letter code; nothing when it names none the index knows.
std::optional<geo::CountryPoint> country_by_text(std::string_view text, const geo::GeoIndex& index);

/// The place of `text` and/or a point. Refusals, in this order: bad_radius (a radius not finite,
/// not above 0 or above 20000 km), bad_coordinates (half a point, a point out of range or at
/// 0, 0), missing_place (neither text nor point), unknown_place (no such country or city).
std::expected<ResolvedPlace, TripError>
resolve_place(std::string_view text, std::optional<double> lat, std::optional<double> lon,
              std::optional<double> radius_km, const geo::GeoIndex& countries,
              const geo::CityIndex& cities);

} // namespace trips
