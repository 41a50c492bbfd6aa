// Geography reads: countries from the country index, places and range cells from the
// taxonomy, the globe's species from the dashboard scope.
#include "desktop/geography/geo_routes.hpp"

#include "core/geo/country_index.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/stats/view_frame.hpp"
#include "desktop/store_views/card_scope.hpp"
#include "desktop/store_views/family_sets.hpp"
#include "desktop/store_views/retained_cte.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace server {
namespace {

using nlohmann::json;

Response ok_json(const json& body) {
    return Response::json(200, body.dump());
}

std::map<std::string, std::string> country_names(const geo::GeoIndex* index) {
    std::map<std::string, std::string> names;
    if (index != nullptr)
        for (const geo::CountryEntry& entry : index->countries())
            names.emplace(entry.code, entry.name);
    return names;
}

// The species of the scope: those with photos in the named groups, else every retained one.
// The group statement's error: without it every species would show.
Result<std::vector<std::string>> scope_species(db::Connection& conn, const CardScope& scope,
                                               float threshold,
                                               const collections::GearGroupMap& groups) {
    std::vector<std::string> out;
    if (!scope.fams.empty()) {
        const auto sets = fams_species_sets(conn, scope, threshold, groups);
        if (!sets) return std::unexpected(sets.error());
        for (const auto& [key, by_group] : *sets)
            if (fams_union_len(*sets, key, scope.fams) > 0) out.push_back(key);
        return out;
    }
    auto rows = conn.execute(retained_cte(scope) + " SELECT DISTINCT sci FROM r WHERE sci IS NOT NULL",
                             scope.full_binds(threshold));
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto sci = rows->get_text(r, 0)) out.push_back(std::move(*sci));
    return out;
}

json globe_error(const std::string& text) {
    return {{"cells", json::array()}, {"classes", json::array()}, {"error", text}};
}

} // namespace

std::size_t places_search_limit(const PlacesSearchQuery& query) {
    if (!query.limit) return 8;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*query.limit, 1, 20));
}

Result<Response> handle_geo_countries(ServerState& state, const Request&) {
    AppState* app = state.app();
    const std::shared_ptr<const geo::GeoIndex> index = app != nullptr ? app->geo_index : nullptr;
    json list = json::array();
    if (index)
        for (const geo::CountryEntry& entry : index->countries()) {
            json country = {{"code", entry.code}, {"name", entry.name}};
            if (auto point = index->resolve_country(entry.code)) {
                country["lat"] = point->lat;
                country["lon"] = point->lon;
            }
            list.push_back(std::move(country));
        }
    return ok_json({{"countries", std::move(list)}});
}

Result<Response> handle_geo_places_search(ServerState& state, const Request& request) {
    QueryFields fields = QueryFields::parse(request.query);
    PlacesSearchQuery query{fields.required_text("q"), fields.uint64("limit")};
    if (auto done = fields.finish(); !done) return done.error().response();
    AppState* app = state.app();
    std::vector<geo::City> places;
    if (app != nullptr) {
        std::lock_guard lock(app->taxonomy_mutex);
        if (app->taxonomy)
            if (auto found = app->taxonomy->search_places(query.q, places_search_limit(query)))
                places = std::move(*found);
    }
    const std::map<std::string, std::string> names =
        country_names(app != nullptr ? app->geo_index.get() : nullptr);
    json list = json::array();
    for (const geo::City& place : places) {
        auto name = names.find(place.cc);
        list.push_back({{"cc", place.cc},
                        {"country", name != names.end() ? json(name->second) : json()},
                        {"lat", place.lat},
                        {"lon", place.lon},
                        {"name", place.name},
                        {"population", place.population}});
    }
    return ok_json({{"places", std::move(list)}});
}

Result<Response> handle_globe_cells(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return ok_json(globe_error("taxonomy not loaded"));
    const ScopedAsk ask = scoped_ask(*params);
    const float threshold = home_cache::detector_threshold(state);
    Result<std::vector<std::string>> scoped = [&] {
        std::shared_lock gate(app->removal_gate);
        db::ReadGuard conn = app->db.read_pool.lock();
        return scope_species(*conn, ask.scope, threshold, ask.groups);
    }();
    if (!scoped) return ok_json(globe_error("the species of the selected groups could not be read"));
    const std::vector<std::string>& species = *scoped;
    Result<std::vector<taxonomy::GlobeCell>> cells;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return ok_json(globe_error("taxonomy not loaded"));
        cells = app->taxonomy->globe_cells(species);
    }
    if (!cells) {
        log_failure("globe cells not read", cells.error().message);
        return ok_json(globe_error("the ranges of the species could not be read from the species "
                                   "list"));
    }
    std::vector<std::string> classes;
    json flat = json::array();
    for (const taxonomy::GlobeCell& cell : *cells) {
        auto known = std::find(classes.begin(), classes.end(), cell.class_name);
        if (known == classes.end()) known = classes.insert(classes.end(), cell.class_name);
        flat.push_back(cell.lat);
        flat.push_back(cell.lon);
        flat.push_back(known - classes.begin());
    }
    return ok_json({{"cells", std::move(flat)},
                    {"classes", classes},
                    {"count", cells->size()},
                    {"species", species.size()}});
}

} // namespace server
