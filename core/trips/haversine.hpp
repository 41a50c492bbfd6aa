// Great-circle distance between two points, as the trip features measure it.
#pragma once

namespace trips {

/// Haversine distance in km (degrees in, Earth diameter 12742.0176 km). Never fails.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

} // namespace trips
