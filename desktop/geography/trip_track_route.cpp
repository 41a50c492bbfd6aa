// Trip track route: the trip, its browse filter, then points, stops and stage facts on one
// read connection.
#include "desktop/geography/trip_track_route.hpp"

#include "core/collections/browse_results.hpp"
#include "core/collections/photo_facts.hpp"
#include "core/geo/country_index.hpp"
#include "core/trips/track.hpp"
#include "core/trips/trip_store.hpp"
#include "desktop/browse/browse_filter_params.hpp"
#include "desktop/browse/job_answer.hpp"
#include "desktop/geography/location_request.hpp"
#include "desktop/geography/stage_facts.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace server {
namespace {

using nlohmann::json;

// Builds one stop of the answer. Synthetic ids are left out of "lrIds", and "photos" counts what
// remains, so a stop of three photos with one synthetic id reports 2.
json stop_json(const ::trips::Stop& stop, const StageFacts& facts) {
    json ids = json::array();
    for (const std::string& id : stop.photos)
        if (!::trips::is_synthetic(id)) ids.push_back(id);
    // The cover is chosen in order: the first species' cover when it is text, else the stop's own
    // cover unless that is synthetic. When neither applies the value stays JSON null.
    json cover;
    if (!facts.species.empty() && facts.species.front().value("cover", json()).is_string())
        cover = facts.species.front()["cover"];
    else if (!::trips::is_synthetic(stop.cover))
        cover = stop.cover;
    // The entries of a braced list are evaluated from left to right, so "photos" must stay before
    // "lrIds": once the array has been moved out, its size would read 0.
    return {{"countryCode", stop.country ? json(*stop.country) : json()},
            {"cover", std::move(cover)},
            {"flight", stop.flight},
            {"lat", stop.lat},
            {"lon", stop.lon},
            {"photos", ids.size()},
            {"lrIds", std::move(ids)},
            {"place", facts.country ? json(*facts.country) : json()},
            {"species", facts.species}};
}

// Gathers the whole answer on the one connection it is given. The first read that fails ends it
// with that error, so no partial track is ever returned.
Result<json> track_body(db::Connection& conn, const ::trips::Trip& trip,
                        const collections::BrowseFilter& filter,
                        const std::optional<std::string>& catalog, const geo::GeoIndex* countries) {
    // Only the total is used: one row of page is enough to count.
    collections::BrowseFilter counting = filter;
    counting.limit = 1;
    auto counted = collections::browse_shots_and_species(conn, counting, false);
    if (!counted) return std::unexpected(counted.error());
    auto points = ::trips::track_points(conn, trip, catalog, countries);
    if (!points) return std::unexpected(points.error());
    // Counted before the points are moved into `build_track`, which leaves the vector unusable.
    // Synthetic points shape the track but are not counted as located photos.
    const auto located = static_cast<std::uint64_t>(std::count_if(
        points->begin(), points->end(),
        [](const ::trips::TrackPoint& p) { return !::trips::is_synthetic(p.lr_id); }));
    ::trips::Track track = ::trips::build_track(std::move(*points));
    if (countries != nullptr) {
        // With an index, each stop's country is replaced by the one found at its coordinates; an
        // empty code becomes nothing, which `stop_json` writes as null. Without an index the track
        // keeps what `build_track` gave it.
        for (::trips::Stop& stop : track.stops) {
            geo::GeoResult found =
                countries->lookup(static_cast<float>(stop.lat), static_cast<float>(stop.lon));
            stop.country = found.code.empty() ? std::nullopt : std::optional(found.code);
        }
        // Derived again because the countries of the stops have just changed; the list would
        // otherwise disagree with them.
        track.countries = ::trips::stop_countries(track.stops);
    }
    // Takes the caller's full filter, not the one-row copy used for the total.
    auto facts = collections::photo_facts_and_families(conn, filter);
    if (!facts) return std::unexpected(facts.error());
    json stops = json::array();
    std::set<std::string> on_stops;
    for (const ::trips::Stop& stop : track.stops) {
        stops.push_back(stop_json(stop, stage_facts(stop.photos, facts->photos, facts->families)));
        // Remembers every photo shown on a stop, so that the placed photos below can be reduced to
        // those the track lacks.
        on_stops.insert(stop.photos.begin(), stop.photos.end());
    }
    // The trip counts the photos it placed that its track leaves out (a free photo lies near its
    // place, or the trip has no position), so it counts their species too.
    auto placed = ::trips::placed_photos(conn, trip.id, catalog);
    if (!placed) return std::unexpected(placed.error());
    std::vector<std::string> left_out;
    // A photo is left out only when no stop holds it and the filter admits it. With a, b and c
    // placed, a on a stop and only a and b in the facts, the result is b alone.
    for (std::string& id : *placed)
        if (!on_stops.contains(id) && facts->photos.contains(id)) left_out.push_back(std::move(id));
    StageFacts placed_facts = stage_facts(left_out, facts->photos, facts->families);
    return json{{"countries", track.countries},
                {"end", trip.end},
                {"id", trip.id},
                {"km", std::round(track.km)},
                {"located", located},
                {"ok", true},
                {"photos", counted->total},
                {"placed", {{"lrIds", left_out}, {"species", std::move(placed_facts.species)}}},
                {"start", trip.start},
                {"stops", std::move(stops)}};
}

} // namespace

// Errors in the path or query are answered before any database work. The trip's own dates then
// overwrite "from" and "to" in the query, while "animals" is filled in only when the request did
// not give it.
Result<Response> handle_trip_track(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return location_error(500, "database unavailable");
    std::optional<::trips::Trip> trip;
    {
        // This block gives the pooled connection back before the job below takes its own, so the
        // handler never holds two. The trip is moved out of the list because it must outlive it.
        db::ReadGuard conn = app->db.read_pool.lock();
        if (auto listed = ::trips::list(*conn))
            for (::trips::Trip& t : *listed)
                if (t.id == *id) trip = std::move(t);
    }
    if (!trip) return location_error(404, "not_found");
    (*params)["from"] = trip->start;
    (*params)["to"] = trip->end;
    // A trip gathers every photo of its days, those without an animal too, as its stops and the
    // share studio count them.
    params->try_emplace("animals", "all");
    const collections::BrowseFilter filter =
        build_browse_filter(*params, home_cache::detector_threshold(state));
    // An empty "catalog" parameter counts as none given.
    std::optional<std::string> catalog;
    if (auto given = params->find("catalog"); given != params->end() && !given->second.empty())
        catalog = given->second;
    // Holding a shared pointer keeps the index alive while `track_body` uses the raw one. It may
    // be null, and the stops are then not looked up.
    const std::shared_ptr<const geo::GeoIndex> countries = app->geo_index;
    constexpr std::string_view failed = "the trip's track could not be read";
    // The job captures this function's locals by reference, so it has to finish before the handler
    // returns.
    return job_answer(failed, [&] {
        db::ReadGuard conn = app->db.read_pool.lock();
        auto body = track_body(*conn, *trip, filter, catalog, countries.get());
        // The database's message goes to stderr only; the client receives the fixed text.
        if (!body) {
            stderr_line(fmt::format("[wrenlo] {}: {}", failed, body.error().message));
            return location_error(500, failed);
        }
        return Response::json(200, body->dump());
    });
}

} // namespace server
