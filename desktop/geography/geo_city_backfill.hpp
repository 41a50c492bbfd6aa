// City labels of photos with a position: batches ordered by half-degree cell, one place search
// per cell, labels written in one transaction; and the count of photos still to label.
#pragma once

#include "core/common/result.hpp"
#include "core/geo/city_index.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace db {
class WriterDb;
} // namespace db

namespace server {

class ServerState;

/// Candidate places near each point (one list per point, same order), or the search's error.
using PlaceSearch = std::function<Result<std::vector<std::vector<geo::City>>>(
    const std::vector<std::pair<double, double>>& points)>;

/// Where the labels come from: the populated places (when `places` is set) or `cities`.
struct CityLabelSources {
    PlaceSearch places;
    const geo::CityIndex* cities = nullptr;
};

/// One batch of at most `limit` photos with a position and no label, over `writer`: with places,
/// the first batch ever resets every label once (marker "geo_city_places_v3"); each photo gets
/// "City, Country" or "" (nothing near enough). A group whose search fails is labelled from
/// `cities`. Returns the number of photos taken (0 when none was left or the selection failed).
std::uint64_t run_geo_city_backfill_with(db::WriterDb& writer, const CityLabelSources& sources,
                                         std::size_t limit);

/// `run_geo_city_backfill_with` over the state's writer, with the taxonomy's populated places
/// when they are available, else the built-in city index. 0 for a frame-only state.
std::uint64_t run_geo_city_backfill(const ServerState& state, std::size_t limit);

/// The number of photos with a position and no city label; 0 on failure.
std::uint64_t geo_city_remaining(const ServerState& state);

} // namespace server
