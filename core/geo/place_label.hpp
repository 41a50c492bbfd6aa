// Choosing the place that names a point among candidate places, label texts and great-circle
// distances.
#pragma once

#include "core/geo/city_index.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geo {

/// Great-circle (haversine) distance in km on a sphere of diameter 12742 km. Never fails.
double distance_km(double lat1, double lon1, double lat2, double lon2);

/// Score of a place at `km` with `population` inhabitants: lower is better. Never fails.
double place_score(double km, std::uint32_t population);

/// The candidate that should name the point: the covering city's area prefers big places,
/// else a village within 3 km, else the best big place within 15 km, any place within 15 km,
/// a big place within 40 km; nothing when the point is not mappable or nothing is near enough.
std::optional<City> pick_place(const std::vector<City>& candidates, double lat, double lon);

/// "name, extra" when the trimmed `extra` is not blank, else "name". Never fails.
std::string place_label(std::string_view name, std::optional<std::string_view> extra);

/// The label of the best place of `index` within 40 km, with `extra` as in `place_label`;
/// nothing when there is none.
std::optional<std::string> city_label(const CityIndex& index, double lat, double lon,
                                      std::optional<std::string_view> extra);

} // namespace geo
