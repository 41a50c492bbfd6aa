// Trip tracks: which located photos belong to a trip, then the fold into stops.
#include "core/trips/track.hpp"

#include "core/geo/country_index.hpp"
#include "core/geo/mappable.hpp"
#include "core/trips/haversine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace trips {
namespace {

// Collects the points of a trip's track and folds them into stops. track_points reads the photos
// that have their own position within the trip's dates and compares them with the anchors, the
// places of the trip and its stages. If none lies near an anchor, it adds the photos the trip
// placed, or made-up points when there are none. Its result may be out of time order, so
// build_track sorts before merging neighbouring points.
constexpr double kStopKm = 20.0;
constexpr double kFlightKm = 600.0;

// A place the trip is known to visit, from the trip itself or one of its stages. It is filled by
// position in braces, so the field order matters.
struct Anchor {
    std::optional<std::int64_t> accuracy_m;
    std::string start;
    double lat = 0;
    double lon = 0;
    // Holds the country code, not the name, because it is compared with the code country_at
    // returns.
    std::optional<std::string> country;
};

std::optional<std::string> country_at(const geo::GeoIndex* countries, double lat, double lon) {
    // Without an index photos carry no country, and belongs then decides by distance alone.
    if (countries == nullptr) return std::nullopt;
    geo::GeoResult found = countries->lookup(static_cast<float>(lat), static_cast<float>(lon));
    if (found.code.empty()) return std::nullopt;
    return std::move(found.code);
}

// `columns` of the photos of `condition` (bound by `binds`) and of `catalog` when given, by
// capture time then id.
Result<db::QueryResult> photo_rows(db::Connection& conn, std::string_view columns,
                                   std::string_view condition, std::vector<db::Param> binds,
                                   const std::optional<std::string>& catalog) {
    // The condition is joined to the catalog filter with AND and no brackets of its own, so one
    // with a top-level OR must bring them, as PLACED does.
    std::string sql = fmt::format("SELECT {} FROM images WHERE {}", columns, condition);
    if (catalog) {
        sql += " AND catalog = ?";
        // Bound last because its "?" comes after those of the condition.
        binds.emplace_back(*catalog);
    }
    sql += " ORDER BY captured_at, lr_id";
    return conn.execute(sql, binds);
}

// Located photos of `condition` (bound by `binds`), by capture time then id.
Result<std::vector<TrackPoint>> photo_points(db::Connection& conn, std::string condition,
                                             std::vector<db::Param> binds,
                                             const std::optional<std::string>& catalog,
                                             const geo::GeoIndex* countries) {
    auto rows = photo_rows(conn, "lr_id, CAST(captured_at AS VARCHAR), lat, lon",
                           "lat IS NOT NULL AND lon IS NOT NULL AND captured_at IS NOT NULL AND " +
                               condition,
                           std::move(binds), catalog);
    if (!rows) return std::unexpected(rows.error());
    std::vector<TrackPoint> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto time = rows->get_text(r, 1);
        auto lat = rows->get_double(r, 2);
        auto lon = rows->get_double(r, 3);
        // A position can be non-null and still unusable, which the SQL filter does not catch; such
        // rows are skipped without failing the track.
        if (!id || !time || !lat || !lon || !geo::is_placeable(*lat, *lon)) continue;
        out.push_back({std::move(*id), std::move(*time), country_at(countries, *lat, *lon), *lat,
                       *lon});
    }
    return out;
}

Result<std::vector<Anchor>> stage_anchors(db::Connection& conn, std::int64_t trip) {
    // The order by start date and id also fixes the numbers that synthetic_points puts into the
    // "stage:" ids.
    auto rows = conn.execute("SELECT accuracy_m, CAST(start_date AS VARCHAR), lat, lon, "
                             "country_code FROM trips WHERE parent_id = ? AND lat IS NOT NULL "
                             "AND lon IS NOT NULL ORDER BY start_date, id",
                             {trip});
    if (!rows) return std::unexpected(rows.error());
    std::vector<Anchor> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto start = rows->get_text(r, 1);
        auto lat = rows->get_double(r, 2);
        auto lon = rows->get_double(r, 3);
        if (!start || !lat || !lon) continue;
        out.push_back({rows->get_int64(r, 0), std::move(*start), *lat, *lon, rows->get_text(r, 4)});
    }
    return out;
}

TrackPoint place_point(std::string id, const Anchor& anchor) {
    // Noon of the start date, written like a timestamp cast to text, so that it sorts among the
    // photo times as a plain string.
    return {std::move(id), anchor.start + " 12:00:00", anchor.country, anchor.lat, anchor.lon};
}

// One point per stage place, else the trip's own place.
std::vector<TrackPoint> synthetic_points(const std::optional<Anchor>& own,
                                         const std::vector<Anchor>& stages) {
    std::vector<TrackPoint> out;
    for (std::size_t i = 0; i < stages.size(); ++i)
        out.push_back(place_point("stage:" + std::to_string(i), stages[i]));
    // The trip's own place stands in only when no stage has a position.
    if (out.empty() && own) out.push_back(place_point("trip", *own));
    return out;
}

// The photos the trip placed: those of the trip or of one of its stages (its id bound twice).
constexpr const char* PLACED =
    "(trip_id = ? OR trip_id IN (SELECT id FROM trips WHERE parent_id = ?))";

bool belongs(const TrackPoint& photo, const Anchor& anchor) {
    // A matching country is enough at any distance. A photo without a country never matches here
    // and goes on to the distance test.
    if (anchor.country && photo.country == anchor.country) return true;
    // The accuracy can widen the limit but not narrow it: 50000 m gives 50 km, while 5000 m still
    // gives 20 km.
    const double limit_km =
        std::max(anchor.accuracy_m ? static_cast<double>(*anchor.accuracy_m) / 1000.0 : 0.0, kStopKm);
    return haversine_km(photo.lat, photo.lon, anchor.lat, anchor.lon) <= limit_km;
}

} // namespace

bool is_synthetic(const std::string& lr_id) {
    // Must recognise exactly the ids that synthetic_points hands out; change both together.
    return lr_id == "trip" || lr_id.starts_with("stage:");
}

Result<std::vector<TrackPoint>> track_points(db::Connection& conn, const Trip& trip,
                                             const std::optional<std::string>& catalog,
                                             const geo::GeoIndex* countries) {
    // Photos with a trip_id are left out because they carry the position of a trip, not one of
    // their own.
    auto free = photo_points(conn,
                             "trip_id IS NULL AND CAST(captured_at AS DATE) BETWEEN "
                             "CAST(? AS DATE) AND CAST(? AS DATE)",
                             {trip.start, trip.end}, catalog, countries);
    if (!free) return std::unexpected(free.error());
    std::optional<Anchor> own;
    if (trip.lat && trip.lon)
        own = Anchor{trip.accuracy_m, trip.start, *trip.lat, *trip.lon, trip.country_code};
    auto stages = stage_anchors(conn, trip.id);
    if (!stages) return std::unexpected(stages.error());
    std::vector<Anchor> anchors;
    if (own) anchors.push_back(*own);
    anchors.insert(anchors.end(), stages->begin(), stages->end());
    // With no place to compare against, the photos stand as they are.
    if (anchors.empty()) return free;
    // Here the track consists of the stage or trip places alone; the placed photos are not
    // queried.
    if (free->empty()) return synthetic_points(own, *stages);
    const bool any_belongs = std::any_of(free->begin(), free->end(), [&](const TrackPoint& p) {
        return std::any_of(anchors.begin(), anchors.end(),
                           [&](const Anchor& a) { return belongs(p, a); });
    });
    // One photo near one anchor is enough to leave the whole track to the free photos.
    if (any_belongs) return free;
    auto placed = photo_points(conn, PLACED, {trip.id, trip.id}, catalog, countries);
    if (!placed) return std::unexpected(placed.error());
    // No free photo touches the trip's places, so these points are added to keep the places on the
    // track. The free photos stay too.
    std::vector<TrackPoint> tail = placed->empty() ? synthetic_points(own, *stages) : *placed;
    free->insert(free->end(), std::make_move_iterator(tail.begin()),
                 std::make_move_iterator(tail.end()));
    return free;
}

Result<std::vector<std::string>> placed_photos(db::Connection& conn, std::int64_t trip,
                                               const std::optional<std::string>& catalog) {
    // PLACED has two placeholders, hence the id twice. Unlike photo_points, this also keeps photos
    // without a usable position or capture time.
    auto rows = photo_rows(conn, "lr_id", PLACED, {trip, trip}, catalog);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) out.push_back(std::move(*id));
    return out;
}

std::vector<std::string> stop_countries(const std::vector<Stop>& stops) {
    std::vector<std::string> out;
    // Keeps the order of the first visit: stops in FR, IT, FR give FR, IT.
    for (const Stop& stop : stops)
        if (stop.country && std::find(out.begin(), out.end(), *stop.country) == out.end())
            out.push_back(*stop.country);
    return out;
}

Track build_track(std::vector<TrackPoint> points) {
    // The times are strings with the date first, so comparing text orders them by time. The id
    // settles equal times and keeps the result repeatable.
    std::stable_sort(points.begin(), points.end(), [](const TrackPoint& a, const TrackPoint& b) {
        if (a.time != b.time) return a.time < b.time;
        return a.lr_id < b.lr_id;
    });
    Track track;
    // The sums cover the last stop only and serve to recompute its centre.
    double sum_lat = 0, sum_lon = 0;
    for (TrackPoint& point : points) {
        if (!track.stops.empty()) {
            // Only the latest stop is compared, so coming back to an earlier place opens a new
            // stop.
            Stop& stop = track.stops.back();
            const double d = haversine_km(stop.lat, stop.lon, point.lat, point.lon);
            // The distance is to the moving centre, not the first photo. For points at 0, 15 and
            // 30 km on a line, the second joins and moves the centre to 7.5 km; the third is then
            // 22.5 km away and opens a new stop.
            if (d <= kStopKm) {
                ++stop.count;
                stop.end = point.time;
                stop.photos.push_back(point.lr_id);
                sum_lat += point.lat;
                sum_lon += point.lon;
                stop.lat = sum_lat / static_cast<double>(stop.count);
                stop.lon = sum_lon / static_cast<double>(stop.count);
                // The first known country stays, even if later photos of the stop lie in another.
                if (!stop.country && point.country) stop.country = point.country;
                continue;
            }
            // The flight flag compares the previous stop's centre with this first point; exactly
            // 600 km is not yet a flight.
            Stop next{point.time, point.time, point.lr_id, {point.lr_id}, point.country,
                      point.lat,  point.lon,  1,           d > kFlightKm};
            track.stops.push_back(std::move(next));
        } else {
            track.stops.push_back(
                {point.time, point.time, point.lr_id, {point.lr_id}, point.country, point.lat,
                 point.lon, 1, false});
        }
        // Restarts the sums for the stop just opened; without this the old stop's points would
        // pull its centre away.
        sum_lat = point.lat;
        sum_lon = point.lon;
    }
    // Measured between the final centres, so it runs after the fold. Starting at 1 leaves the
    // length at its initial value for no stop or a single one.
    for (std::size_t i = 1; i < track.stops.size(); ++i)
        track.km += haversine_km(track.stops[i - 1].lat, track.stops[i - 1].lon, track.stops[i].lat,
                                 track.stops[i].lon);
    track.countries = stop_countries(track.stops);
    return track;
}

} // namespace trips
