// GET /travel?catalog=NAME -> {"countries": n, "furthest": {"km": n, "place": text} | null,
//   "hotspots": n, "places": [{"cc", "country", "cr", "en", "lat", "lon", "name", "species",
//   "vu"}]} (at most 20 places, most species first)
#include "desktop/share/travel_route.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/share/travel_stats.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

namespace server {
namespace {

// Serves travel statistics as JSON through a shared read cache. The handler gathers the catalog
// filter, the detector floor and the country index, then passes cached_read_json a callback that
// computes the statistics and turns them into JSON. Coordinates that are not finite become null,
// because JSON has no number for NaN or infinity.
nlohmann::json degrees(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json travel_json(const std::optional<share::TravelStats>& stats) {
    // No statistics is a successful answer, not an error: it keeps the same four top-level keys,
    // so a reader needs no separate shape for it.
    if (!stats)
        return {{"countries", 0},
                {"furthest", nullptr},
                {"hotspots", 0},
                {"places", nlohmann::json::array()}};
    nlohmann::json places = nlohmann::json::array();
    for (const share::TravelPlace& place : stats->places)
        places.push_back({{"cc", place.cc},
                          {"country", place.country},
                          {"cr", place.cr},
                          {"en", place.en},
                          {"lat", degrees(place.lat)},
                          {"lon", degrees(place.lon)},
                          {"name", place.name},
                          {"species", place.species},
                          {"vu", place.vu}});
    return {{"countries", stats->countries},
            {"furthest", {{"km", stats->furthest_km}, {"place", stats->furthest_place}}},
            {"hotspots", stats->hotspots},
            {"places", std::move(places)}};
}

} // namespace

Result<Response> handle_travel(ServerState& state, const Request& request) {
    auto query = read_query_map(request);
    if (!query) return query.error().response();
    const std::map<std::string, std::string>& params = *query;
    std::optional<std::string> catalog;
    if (auto found = params.find("catalog"); found != params.end() && !found->second.empty())
        catalog = found->second;
    // One value feeds both the cache key and the computation; the two must stay the same, or an
    // answer computed under one floor could be served for another.
    const float floor = home_cache::detector_threshold(state);
    AppState* app = state.app();
    // Held for the computation: the index is shared read-only and never changes under it.
    std::shared_ptr<const geo::GeoIndex> countries = app ? app->geo_index : nullptr;
    // The callback captures locals by reference, so it must run before this function returns.
    return home_cache::cached_read_json(
        state, "/travel", home_cache::key_params(params), home_cache::float_text(floor),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            auto stats = share::travel_stats(conn, countries.get(), floor, catalog);
            // Two layers are unpacked: a failed statement leaves here as an error, while a success
            // may still hold an empty optional, which travel_json handles.
            if (!stats) return std::unexpected(std::move(stats.error()));
            return travel_json(*stats);
        });
}

} // namespace server
