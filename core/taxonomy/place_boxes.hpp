// Search boxes around a point for the place queries of the geographic database, and the
// records those queries answer besides places.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace taxonomy {

/// Latitudes then longitudes, bounds inclusive, in single precision.
struct PlaceBox {
    float min_lat = 0;
    float max_lat = 0;
    float min_lon = 0;
    float max_lon = 0;
    friend bool operator==(const PlaceBox&, const PlaceBox&) = default;
};

/// One occupied range cell of the globe view: integer latitude and longitude and the class
/// most of its species belong to.
struct GlobeCell {
    std::int32_t lat = 0;
    std::int32_t lon = 0;
    std::string class_name;
    friend bool operator==(const GlobeCell&, const GlobeCell&) = default;
};

/// The box of `radius_km` around the point (r/110 degrees of latitude, r / max(111.32 cos lat,
/// 1) of longitude capped at 180), cut at the antimeridian with its other part as a second box.
/// Never fails.
std::vector<PlaceBox> places_near_boxes(double lat, double lon, double radius_km);

} // namespace taxonomy
