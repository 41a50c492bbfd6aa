// City labels of photos with a position: batches ordered by half-degree cell, one place search
// per cell, labels written in one transaction; and the count of photos still to label.
#pragma once

#include "core/common/result.hpp"
#include "core/geo/city_index.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

/// A point to label and the country its label names.
struct CityPoint {
    std::int64_t id = 0;
    double lat = 0;
    double lon = 0;
    std::optional<std::string> country;
};

/// The label of each point, in order: "City, Country" from the populated places when `sources`
/// has them (points of one half-degree cell searched together), else from `cities`; "" where
/// nothing is near enough. A failed search labels its cell from `cities`. Never fails.
std::vector<std::string> city_labels(const CityLabelSources& sources,
                                     const std::vector<CityPoint>& points);

/// The sources the photos' labels come from: the taxonomy's populated places when they are
/// available, always the built-in city index. Only the built-in index for a frame-only state.
CityLabelSources city_label_sources(const ServerState& state);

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
