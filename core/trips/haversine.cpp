// Haversine distance of the trip features.
#include "core/trips/haversine.hpp"

#include <cmath>

namespace trips {

// Converts degrees to radians, forms the haversine h of the central angle, and multiplies
// asin(sqrt(h)) by the Earth's diameter instead of its radius, which absorbs the factor 2 of the
// usual formula.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double to_rad = 0.017453292519943295;
    const double phi1 = lat1 * to_rad;
    const double phi2 = lat2 * to_rad;
    const double half_dphi = std::sin((phi2 - phi1) / 2.0);
    const double half_dlambda = std::sin((lon2 - lon1) * to_rad / 2.0);
    const double h =
        half_dphi * half_dphi + std::cos(phi1) * std::cos(phi2) * half_dlambda * half_dlambda;
    return 12742.0176 * std::asin(std::sqrt(h));
}

} // namespace trips
