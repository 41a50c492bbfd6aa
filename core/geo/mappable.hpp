// Whether a latitude and longitude can be placed on the map.
#pragma once

#include <optional>
#include <utility>

namespace geo {

/// True when both are finite, the latitude lies within -90..90 and the longitude within
/// -180..180, bounds included; false otherwise (never fails).
bool is_mappable(double lat, double lon);

/// The pair when both are present and, as 32-bit floats, mappable; nothing otherwise.
std::optional<std::pair<double, double>> mappable_pair(std::optional<double> lat,
                                                       std::optional<double> lon);

} // namespace geo
