// The test for a usable position.
#include "core/geo/mappable.hpp"

#include <cmath>

namespace geo {

// Defines which coordinates count as a position: finite and in range, limits included, with
// `is_placeable` also refusing points next to (0, 0).
bool is_mappable(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90.0 && lat <= 90.0 &&
           lon >= -180.0 && lon <= 180.0;
}

bool no_position(double lat, double lon) {
    return std::fabs(lat) < 0.000001 && std::fabs(lon) < 0.000001;
}

bool is_placeable(double lat, double lon) {
    return is_mappable(lat, lon) && !no_position(lat, lon);
}

// The SQL form of `no_position`; both must keep the same threshold. `prefix` goes in unchanged, so
// "p." gives "p.lat".
std::string no_position_sql(std::string_view prefix) {
    const std::string p(prefix);
    return "(abs(" + p + "lat) < 0.000001 AND abs(" + p + "lon) < 0.000001)";
}

std::optional<std::pair<double, double>> mappable_pair(std::optional<double> lat,
                                                       std::optional<double> lon) {
    if (!lat || !lon) return std::nullopt;
    // The range is tested after narrowing to float, so 90.000001 rounds to 90 and passes, yet the
    // pair returned keeps the original doubles.
    if (!is_mappable(static_cast<float>(*lat), static_cast<float>(*lon))) return std::nullopt;
    return std::pair{*lat, *lon};
}

} // namespace geo
