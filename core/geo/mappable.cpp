// The test for a usable position.
#include "core/geo/mappable.hpp"

#include <cmath>

namespace geo {

bool is_mappable(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90.0 && lat <= 90.0 &&
           lon >= -180.0 && lon <= 180.0;
}

std::optional<std::pair<double, double>> mappable_pair(std::optional<double> lat,
                                                       std::optional<double> lon) {
    if (!lat || !lon) return std::nullopt;
    if (!is_mappable(static_cast<float>(*lat), static_cast<float>(*lon))) return std::nullopt;
    return std::pair{*lat, *lon};
}

} // namespace geo
