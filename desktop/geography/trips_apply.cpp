// The placement runner.
#include "desktop/geography/trips_apply.hpp"

#include "core/applog/applog.hpp"
#include "desktop/geography/geo_city_backfill.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

namespace server {
namespace {

/// The label of each trip's position by the look-up that names located photos.
std::vector<::trips::TripLabel> trip_labels(const ServerState& state,
                                            const std::vector<::trips::TripPoint>& trips) {
    std::vector<CityPoint> points;
    points.reserve(trips.size());
    for (const ::trips::TripPoint& trip : trips)
        points.push_back({trip.trip_id, trip.lat, trip.lon, trip.country});
    std::vector<std::string> found = city_labels(city_label_sources(state), points);
    std::vector<::trips::TripLabel> out;
    out.reserve(points.size());
    for (std::size_t k = 0; k < points.size(); ++k)
        out.push_back({points[k].id, std::move(found[k])});
    return out;
}

} // namespace

std::uint64_t apply_trips(const ServerState& state, const ::trips::ApplyScope& scope) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    // Most libraries have no trips: the answer is read without queueing for the writer, which
    // every photo of a scan would otherwise take once more for nothing. A trip created after
    // this read places every photo again itself.
    Result<std::vector<::trips::TripPoint>> trips = std::vector<::trips::TripPoint>{};
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        if (auto any = ::trips::any_trip_placement(reader.conn()); any && !*any) return 0;
        trips = ::trips::trip_points(reader.conn());
    }
    // Found without any lock held: the look-up may take the taxonomy's.
    const std::vector<::trips::TripLabel> labels = trips ? trip_labels(state, *trips)
                                                         : std::vector<::trips::TripLabel>{};
    Result<std::vector<std::string>> changed = [&] {
        db::WriterGuard writer = app->db.writer.lock();
        return ::trips::apply(writer.conn(), scope, labels);
    }();
    if (!changed) {
        stderr_line("[wrenlo] trips apply: " + changed.error().message);
        return 0;
    }
    if (changed->empty()) return 0;
    const std::uint64_t count = changed->size();
    if (std::holds_alternative<::trips::ApplyAll>(scope) ||
        std::holds_alternative<::trips::ApplyNewerThan>(scope))
        applog::durable(fmt::format("[trips] {} photo(s) placees ou rendues a leur lieu", count));
    state.send_ui(DataChanged{});
    state.send_ui(GeoVerdicts{std::move(*changed)});
    return count;
}

} // namespace server
