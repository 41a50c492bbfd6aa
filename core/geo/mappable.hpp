// Whether a latitude and longitude can be placed on the map.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace geo {

/// True when both are finite, the latitude lies within -90..90 and the longitude within
/// -180..180, bounds included; false otherwise (never fails).
bool is_mappable(double lat, double lon);

/// True when both lie within 0.000001 of zero: a device without a fix writes (0, 0), which is
/// no position. The point keeps its stored coordinates but gets no country, city or distance.
bool no_position(double lat, double lon);

/// Mappable and not `no_position`: a point that may be given a country, a city and a distance.
bool is_placeable(double lat, double lon);

/// SQL true for a row whose `prefix`lat / `prefix`lon are `no_position` ("i." or "").
std::string no_position_sql(std::string_view prefix);

/// The pair when both are present and, as 32-bit floats, mappable; nothing otherwise.
std::optional<std::pair<double, double>> mappable_pair(std::optional<double> lat,
                                                       std::optional<double> lon);

} // namespace geo
