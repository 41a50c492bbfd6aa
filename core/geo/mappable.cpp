// The test for a usable position.
#include "core/geo/mappable.hpp"

#include <cmath>

namespace geo {

bool is_mappable(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90.0 && lat <= 90.0 &&
           lon >= -180.0 && lon <= 180.0;
}

} // namespace geo
