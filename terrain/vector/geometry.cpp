// Bounds of rings and the overlap test every layer applies to its index candidates.
#include "terrain/vector/geometry.hpp"

#include <cmath>
#include <limits>

namespace terrain::vector {

Bounds ring_bounds(std::span<const Ring> rings) {
    constexpr double big = std::numeric_limits<double>::max();
    Bounds b{big, big, -big, -big};
    for (const Ring& ring : rings)
        for (const Point& p : ring) {
            // fmin/fmax keep the other value when one side is NaN.
            b.min_lon = std::fmin(b.min_lon, p.lon);
            b.min_lat = std::fmin(b.min_lat, p.lat);
            b.max_lon = std::fmax(b.max_lon, p.lon);
            b.max_lat = std::fmax(b.max_lat, p.lat);
        }
    return b;
}

bool overlaps(const Bounds& a, const Bounds& b) {
    return a.min_lon <= b.max_lon && a.max_lon >= b.min_lon && a.min_lat <= b.max_lat &&
           a.max_lat >= b.min_lat;
}

} // namespace terrain::vector
