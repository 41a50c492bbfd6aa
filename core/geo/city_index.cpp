// The city index: reading a cities table, the best place near a point and places by name.
#include "core/geo/city_index.hpp"

#include "core/common/text.hpp"
#include "core/country_names/country_names.hpp"
#include "core/geo/bundled_data.hpp"
#include "core/geo/table_text.hpp"
#include "core/geo/mappable.hpp"
#include "core/geo/place_label.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace geo {
namespace {

// Loads a table of places into one-degree cells and answers two lookups from them. from_tsv()
// files each usable line under the cell of its floored coordinates; nearest() scans the cells
// around a point and keeps the lowest score, while find_by_name() uses a second map, keyed by
// folded name and built from the cells on first use. Loading and searching must share the same
// flooring and key, or places are filed where no search looks. Flooring puts -0.5 in cell -1, and
// extreme values are clamped because converting them to an integer directly is undefined.
std::int32_t cell_of(double degrees) {
    const double floored = std::floor(degrees);
    if (std::isnan(floored)) return 0;
    if (floored >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (floored <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(floored);
}

// Latitude fills the high 32 bits and longitude the low ones. Longitude goes through an unsigned
// 32-bit type first, otherwise the sign bits of a negative value would overwrite the latitude
// half: 48 and -2 give 0x00000030FFFFFFFE.
std::uint64_t cell_key(std::int32_t lat, std::int32_t lon) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(lat)) << 32) |
           static_cast<std::uint32_t>(lon);
}

// The number must span the whole field: "48.8x" and " 48.8" both yield nullopt, which makes
// from_tsv() skip the line.
std::optional<double> read_double(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An unreadable population becomes 0 rather than costing the place its line; this covers a minus
// sign, trailing text and values above 4294967295. The plus sign is removed by hand because
// from_chars does not accept one.
std::uint32_t read_population(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

} // namespace

// Kept behind a pointer because a once_flag can be neither copied nor moved, while CityIndex has
// to be movable.
struct CityIndex::NameIndex {
    std::once_flag once;
    std::unordered_map<std::string, std::vector<City>> by_name;
};

CityIndex::CityIndex() : names_(std::make_unique<NameIndex>()) {}
// The moves and the destructor are defaulted here, where NameIndex is complete, as unique_ptr
// needs the full type to delete it.
CityIndex::CityIndex(CityIndex&&) noexcept = default;
CityIndex& CityIndex::operator=(CityIndex&&) noexcept = default;
CityIndex::~CityIndex() = default;

CityIndex CityIndex::from_tsv(std::string_view text) {
    CityIndex index;
    for (std::string_view line : split_on(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('#') || common::trim_ascii(line).empty()) continue;
        const auto fields = split_on(line, '\t');
        if (fields.size() < 4) continue;
        auto lat = read_double(fields[1]);
        auto lon = read_double(fields[2]);
        if (!lat || !lon) continue;
        City city{std::string(fields[0]),
                  std::string(fields[3]),
                  *lat,
                  *lon,
                  fields.size() > 4 ? read_population(fields[4]) : 0u,
                  false};
        index.grid_[cell_key(cell_of(*lat), cell_of(*lon))].push_back(std::move(city));
    }
    return index;
}

const CityIndex& CityIndex::bundled() {
    static const CityIndex index = from_tsv(bundled_city_table());
    return index;
}

std::optional<City> CityIndex::nearest(double lat, double lon, double max_km) const {
    if (!is_placeable(lat, lon)) return std::nullopt;
    // A degree of longitude shrinks with the cosine of the latitude, so the number of columns
    // grows towards the poles. At latitude 60 it is about 55.7 km, and a 100 km radius needs
    // ceil(1.8) = 2 columns on each side. The floor of 1 km keeps the division away from zero.
    const double km_per_degree = 111.32 * std::cos(lat * 0.017453292519943295);
    double half = std::ceil(max_km / std::max(km_per_degree, 1.0));
    // Written as a negation so that NaN also falls back to one column.
    if (!(half >= 1)) half = 1;
    const std::int32_t n = static_cast<std::int32_t>(std::min(half, 180.0));
    const std::int32_t row = cell_of(lat);
    const std::int32_t column = cell_of(lon);
    const City* kept = nullptr;
    double kept_score = 0;
    for (std::int32_t r = row - 1; r <= row + 1; ++r) {
        for (std::int32_t c = column - n; c <= column + n; ++c) {
            // The second modulo is needed because % keeps the sign of its left operand: column
            // -181 gives -1, then 359, then 179, and column 180 gives -180.
            const std::int32_t wrapped = (((c + 180) % 360) + 360) % 360 - 180;
            auto cell = grid_.find(cell_key(r, wrapped));
            if (cell == grid_.end()) continue;
            for (const City& city : cell->second) {
                const double d = distance_km(lat, lon, city.lat, city.lon);
                if (d > max_km) continue;
                const double score = place_score(d, city.population);
                // A lower score wins and a tie keeps the earlier place, so a cell visited twice in
                // a full-circle scan changes nothing.
                if (!kept || score < kept_score) {
                    kept = &city;
                    kept_score = score;
                }
            }
        }
    }
    if (!kept) return std::nullopt;
    return *kept;
}

std::optional<City> CityIndex::find_by_name(std::string_view name,
                                            std::optional<std::string_view> cc) const {
    // The first lookup pays for the whole map and concurrent callers wait for it; later lookups
    // only read, so they take no lock of their own.
    std::call_once(names_->once, [this] {
        for (const auto& [key, cities] : grid_)
            for (const City& city : cities)
                names_->by_name[country_names::fold(city.name)].push_back(city);
    });
    const std::string folded = country_names::fold(name);
    if (folded.empty()) return std::nullopt;
    auto found = names_->by_name.find(folded);
    if (found == names_->by_name.end()) return std::nullopt;
    const City* best = nullptr;
    for (const City& city : found->second) {
        if (cc && !common::equals_ascii_nocase(city.cc, *cc)) continue;
        // On equal populations the later entry in the list wins.
        if (!best || city.population >= best->population) best = &city;
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace geo
