// Place validation, the uncertainty ring and the neighbourhood square.
#include "core/geo_prior/place.hpp"
#include "core/geo/mappable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace geo_prior {

// Turns raw coordinates into a Place and lists the cells around it. The constructor is private, so
// coordinates have passed the checks in make, and neighbourhood can floor and cast them without
// testing again. The accuracy is stored unchecked; ring deals with missing, zero and negative
// values.
std::optional<Place> Place::make(std::optional<double> lat, std::optional<double> lon,
                                 std::optional<std::int64_t> accuracy_m) {
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
    if (std::abs(*lat) > 90.0 || std::abs(*lon) > 180.0) return std::nullopt;
    if (geo::no_position(*lat, *lon)) return std::nullopt;
    return Place(*lat, *lon, accuracy_m);
}

std::int32_t Place::ring() const {
    if (!accuracy_m_ || *accuracy_m_ <= 0) return 1;
    // Metres become cells of 111 km, rounded up: 250000 m is 2.25 cells and gives 3.
    const double cells = std::ceil(static_cast<double>(*accuracy_m_) / 1000.0 / 111.0);
    std::int32_t ring = 0;
    if (std::isnan(cells)) ring = 0;
    else if (cells >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        ring = std::numeric_limits<std::int32_t>::max();
    else ring = static_cast<std::int32_t>(cells);
    // The cap of 12 limits the square to 25 by 25, or 625 keys.
    return std::clamp(ring, 1, 12);
}

std::vector<std::int32_t> Place::neighbourhood() const {
    const std::int32_t r = ring();
    const auto la0 = static_cast<std::int32_t>(std::floor(lat_));
    const auto lo0 = static_cast<std::int32_t>(std::floor(lon_));
    std::vector<std::int32_t> keys;
    for (std::int32_t i = -r; i <= r; ++i) {
        const std::int32_t la = la0 + i;
        // Latitude 90 floors to row 90, which is skipped; with a ring of 1 only row 89 remains.
        if (la < -90 || la > 89) continue;
        for (std::int32_t k = -r; k <= r; ++k) {
            std::int32_t lo = lo0 + k;
            // Longitude 180 floors to 180 and becomes -180. One wrap is enough because the ring is
            // at most 12.
            if (lo < -180) lo += 360;
            else if (lo >= 180) lo -= 360;
            keys.push_back(cell_key(la, lo));
        }
    }
    // Wrapping breaks the ascending order: around longitude 179 the columns come as 178, 179,
    // -180.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

} // namespace geo_prior
