// Whether a latitude and longitude can be placed on the map.
#pragma once

namespace geo {

/// True when both are finite, the latitude lies within -90..90 and the longitude within
/// -180..180, bounds included; false otherwise (never fails).
bool is_mappable(double lat, double lon);

} // namespace geo
