// Area checks, range cells and JSON.
#include "core/species_lists/area.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace species_lists {
namespace {

// A float as a 32-bit integer, saturating at the bounds; not-a-number gives 0.
std::int64_t saturate(double value) {
    // Not-a-number fails both comparisons below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // The bounds are tested before the cast because converting an out-of-range double to an
    // integer is undefined.
    if (value <= lo) return std::numeric_limits<std::int32_t>::min();
    if (value >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(value);
}

} // namespace

Result<Area> Area::validated() const {
    // This has to come first: every comparison with not-a-number is false, so such a value would
    // pass the two checks below.
    for (double v : {south, west, north, east})
        if (!std::isfinite(v)) return fail(Errc::invalid_argument, std::string(kAreaOutOfRange));
    if (std::abs(south) > 90 || std::abs(north) > 90 || std::abs(west) > 180 ||
        std::abs(east) > 180)
        return fail(Errc::invalid_argument, std::string(kAreaOutOfRange));
    if (south >= north || west >= east)
        return fail(Errc::invalid_argument, std::string(kAreaInverted));
    return *this;
}

std::vector<std::int32_t> Area::cells() const {
    // A northern edge lying exactly on a degree does not add the row above it: south 10.2 and
    // north 12.0 give rows 10 and 11. The inner max keeps one row when the edges coincide on a
    // degree, as 5.0 and 5.0 give row 5.
    const std::int64_t lat_lo = std::max<std::int64_t>(saturate(std::floor(south)), -90);
    const std::int64_t lat_hi = std::min<std::int64_t>(
        std::max(saturate(std::ceil(north)) - 1, saturate(std::floor(south))), 89);
    const std::int64_t lon_lo = std::max<std::int64_t>(saturate(std::floor(west)), -180);
    const std::int64_t lon_hi = std::min<std::int64_t>(
        std::max(saturate(std::ceil(east)) - 1, saturate(std::floor(west))), 179);
    std::vector<std::int32_t> keys;
    // A box wholly beyond the grid, such as south 95, ends with its low bound above its high one
    // and has no cells.
    if (lat_lo > lat_hi || lon_lo > lon_hi) return keys;
    keys.reserve(static_cast<std::size_t>((lat_hi - lat_lo + 1) * (lon_hi - lon_lo + 1)));
    // The column part runs from 0 to 359, below the stride of 361, so no two cells share a key.
    // Latitude 10, longitude 20 gives 100 * 361 + 200 = 36300.
    for (std::int64_t lat = lat_lo; lat <= lat_hi; ++lat)
        for (std::int64_t lon = lon_lo; lon <= lon_hi; ++lon)
            keys.push_back(static_cast<std::int32_t>((lat + 90) * 361 + (lon + 180)));
    return keys;
}

void to_json(nlohmann::ordered_json& out, const Area& area) {
    out = nlohmann::ordered_json::object();
    out["south"] = area.south;
    out["west"] = area.west;
    out["north"] = area.north;
    out["east"] = area.east;
}

std::string area_text(const Area& area) {
    return nlohmann::ordered_json(area).dump();
}

std::optional<Area> area_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    double parts[4] = {};
    // The order must match the members of Area, since the values are passed by position below.
    const char* keys[4] = {"south", "west", "north", "east"};
    for (int i = 0; i < 4; ++i) {
        auto it = value.find(keys[i]);
        // Whole numbers are accepted as well as fractions. Ranges are not looked at here; that is
        // the work of validated().
        if (it == value.end() || !it->is_number()) return std::nullopt;
        parts[i] = it->get<double>();
    }
    return Area{parts[0], parts[1], parts[2], parts[3]};
}

std::optional<Area> area_from_text(std::string_view text) {
    // With exceptions turned off, bad text yields a discarded value instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return area_from_json(parsed);
}

} // namespace species_lists
