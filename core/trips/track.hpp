// The route of one trip on the map: the located moments that belong to it (photos, or the
// trip's and its stages' own places when no photo is located) folded into stops in time order.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/trips/trip.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace geo {
class GeoIndex;
} // namespace geo

namespace trips {

/// One located moment: a photo, or a synthetic point "trip" / "stage:N" made from a place.
struct TrackPoint {
    std::string lr_id;
    std::string time; ///< the capture time as the database writes it; a place's is noon
    std::optional<std::string> country;
    double lat = 0;
    double lon = 0;
};

/// Whether the point stands for a place rather than a photo.
bool is_synthetic(const std::string& lr_id);

struct Stop {
    std::string start;
    std::string end;
    std::string cover;
    std::vector<std::string> photos; ///< every point's id in time order, synthetic ones included
    std::optional<std::string> country;
    double lat = 0;
    double lon = 0;
    std::uint64_t count = 0;
    bool flight = false; ///< began more than 600 km from the stop before
};

struct Track {
    std::vector<Stop> stops;
    std::vector<std::string> countries; ///< each stop country once, in stop order
    double km = 0;
};

/// The points of the trip: the located photos without a trip in its dates (of `catalog` only
/// when given), followed by the photos placed on it when none of them is near its place or its
/// stages' places (nor in their countries); its places as points when no photo is left. Photo
/// countries come from `countries` when given. Fails with the database error.
Result<std::vector<TrackPoint>> track_points(db::Connection& conn, const Trip& trip,
                                             const std::optional<std::string>& catalog,
                                             const geo::GeoIndex* countries);

/// The `lr_id` of every photo placed on the trip or one of its stages, located or not (of
/// `catalog` only when given), by capture time then id. Fails with the database error.
Result<std::vector<std::string>> placed_photos(db::Connection& conn, std::int64_t trip,
                                               const std::optional<std::string>& catalog);

/// The points sorted by time then id and folded into stops: a point within 20 km of the last
/// stop's mean joins it, any other opens a new one. Never fails.
Track build_track(std::vector<TrackPoint> points);

/// The countries of the stops, each once, in stop order. Never fails.
std::vector<std::string> stop_countries(const std::vector<Stop>& stops);

} // namespace trips
