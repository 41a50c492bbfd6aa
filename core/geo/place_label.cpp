// The label place among candidates, label texts and the distance they are measured with.
#include "core/geo/place_label.hpp"

#include "core/common/text.hpp"
#include "core/geo/mappable.hpp"

#include <algorithm>
#include <cmath>

namespace geo {
namespace {

// Picks the place that names a point and builds its label text. pick_place measures every
// candidate once, then tries its rules in order and returns at the first that finds a place. Where
// several places compete by score, best_scored weighs distance against population, so a large town
// can beat a nearer small one. city_label takes its place from CityIndex::nearest instead and
// passes the name to place_label. The distances are in km.
constexpr std::uint32_t kBigPlace = 15000;

// The radius grows with the square root of the population: 15000 inhabitants give about 1.09 km,
// 1000000 about 8.92 km.
double urban_radius_km(std::uint32_t population) {
    return std::sqrt(static_cast<double>(population) / 12566.370614359172);
}

// The candidate with the lowest score among those `keep` accepts within `max_km`; the first of
// equal scores wins.
template <class Keep>
const City* best_scored(const std::vector<City>& candidates, const std::vector<double>& km,
                        double max_km, Keep keep) {
    const City* best = nullptr;
    double best_score = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Written as a negated <= so that a NaN distance is rejected too. km[i] must belong to
        // candidates[i].
        if (!(km[i] <= max_km) || !keep(candidates[i])) continue;
        const double score = place_score(km[i], candidates[i].population);
        if (!best || score < best_score) {
            best = &candidates[i];
            best_score = score;
        }
    }
    return best;
}

} // namespace

double distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = 0.017453292519943295;
    const double p1 = lat1 * rad;
    const double p2 = lat2 * rad;
    const double dp = p2 - p1;
    const double dl = (lon2 - lon1) * rad;
    const double h = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    // Rounding can push the root just above 1 for nearly opposite points, where asin would return
    // NaN.
    return 12742.0 * std::asin(std::min(1.0, std::sqrt(h)));
}

double place_score(double km, std::uint32_t population) {
    // The added 2 keeps the population decisive at distances near 0, and the floor of 1 avoids
    // dividing by zero. 1000000 inhabitants at 10 km score 12 / 31.6 = 0.38 and beat 625 at 2 km
    // with 4 / 5 = 0.8.
    return (km + 2) / std::pow(static_cast<double>(std::max<std::uint32_t>(population, 1)), 0.25);
}

std::optional<City> pick_place(const std::vector<City>& candidates, double lat, double lon) {
    if (!is_placeable(lat, lon)) return std::nullopt;
    std::vector<double> km;
    km.reserve(candidates.size());
    for (const City& city : candidates)
        km.push_back(distance_km(lat, lon, city.lat, city.lon));
    auto big = [](const City& c) { return c.population >= kBigPlace; };

    // One big place whose radius reaches the point is enough to switch off the village rule, so a
    // suburb does not displace its city.
    bool covered = false;
    for (std::size_t i = 0; i < candidates.size() && !covered; ++i)
        covered = big(candidates[i]) && urban_radius_km(candidates[i].population) >= km[i];
    if (!covered) {
        const City* village = nullptr;
        double village_km = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const City& c = candidates[i];
            // The nearest place wins here, without a score. Big places are not excluded: one of
            // 15000 at 2 km does not cover the point, yet can still be chosen.
            if (c.population == 0 || c.is_section || !(km[i] <= 3.0)) continue;
            if (!village || km[i] < village_km) {
                village = &c;
                village_km = km[i];
            }
        }
        if (village) return *village;
    }
    if (const City* town = best_scored(candidates, km, 15.0, big)) return *town;
    if (const City* any = best_scored(candidates, km, 15.0, [](const City&) { return true; }))
        return *any;
    // Beyond 15 km only big places count, so a point whose sole neighbour is a small place 20 km
    // away gets nothing.
    if (const City* far = best_scored(candidates, km, 40.0, big)) return *far;
    return std::nullopt;
}

std::string place_label(std::string_view name, std::optional<std::string_view> extra) {
    const std::string_view trimmed = extra ? common::trim_unicode(*extra) : std::string_view{};
    std::string out(name);
    if (!trimmed.empty()) {
        out += ", ";
        out += trimmed;
    }
    return out;
}

std::optional<std::string> city_label(const CityIndex& index, double lat, double lon,
                                      std::optional<std::string_view> extra) {
    auto city = index.nearest(lat, lon, 40.0);
    if (!city) return std::nullopt;
    return place_label(city->name, extra);
}

} // namespace geo
