// Collection routes: each takes the writer, runs one store operation and builds its answer
// before the writer is released (the species numbers locked inside it for the shot objects).
#include "desktop/browse/collection_routes.hpp"

#include "core/collections/collection_shots.hpp"
#include "core/collections/collection_sync.hpp"
#include "core/common/text.hpp"
#include "desktop/browse/collections_sync_body.hpp"
#include "desktop/browse/shot_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace server {
namespace {

using nlohmann::json;

Response error_answer(int status, const std::string& text) {
    return Response::json(status, json{{"error", text}}.dump());
}

/// The shot objects of `shots` in order, full form; the caller holds `numbers` locked.
json shot_objects(const AppState& app, const SpeciesNumbers& numbers,
                  const std::vector<collections::ShotRow>& shots) {
    json out = json::array();
    for (const auto& shot : shots)
        out.push_back(shot_json(app.thumbs_dir, numbers, shot, false));
    return out;
}

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json();
}

} // namespace

json collection_json(const collections::CollectionRow& row) {
    json covers = json::array();
    for (const auto& cover : row.covers)
        covers.push_back({{"lrId", cover.lr_id}, {"thumbVersion", cover.thumb_version}});
    return {{"countryCode", text_or_null(row.country_code)},
            {"covers", std::move(covers)},
            {"id", row.id},
            {"kind", row.kind},
            {"name", row.name},
            {"photos", row.analysed_photos},
            {"setPath", row.set_path},
            {"species", row.species},
            {"totalPhotos", row.total_photos}};
}

Result<Response> handle_collections(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    std::optional<std::string> catalog;
    if (auto given = params->find("catalog"); given != params->end() && !given->second.empty())
        catalog = given->second;
    auto writer = app->db.writer.lock();
    auto rows = collections::list_collections(*writer, catalog);
    if (!rows) return failed_answer("the collections could not be read", rows.error().message);
    json list = json::array();
    for (const auto& row : *rows)
        list.push_back(collection_json(row));
    json body = {{"collections", std::move(list)}, {"count", rows->size()}};
    return Response::json(200, body.dump());
}

Result<Response> handle_collections_sync(ServerState& state, const Request& request) {
    auto body = read_collections_sync_body(request);
    if (!body) return body.error().response();
    if (body->catalog.empty())
        return Response::json(200, R"({"error":"missing catalog","ok":false})");
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    auto writer = app->db.writer.lock();
    auto counts = collections::sync_collections(*writer, body->catalog, body->collections);
    if (!counts) {
        // The database's text names the statement: the log keeps it, the answer a sentence.
        const std::string_view failed = "the collections could not be stored; nothing was changed";
        stderr_line(std::string("[wrenlo] ") + std::string(failed) + ": " +
                    counts.error().message);
        return Response::json(200, json{{"error", failed}, {"ok", false}}.dump());
    }
    std::fprintf(stderr, "[wrenlo] collections/sync %s: %llu collections, %llu members\n",
                 common::debug_quoted(body->catalog).c_str(),
                 static_cast<unsigned long long>(counts->collections),
                 static_cast<unsigned long long>(counts->members));
    json answer = {{"collections", counts->collections}, {"members", counts->members}, {"ok", true}};
    return Response::json(200, answer.dump());
}

Result<Response> handle_collection_shots(ServerState& state, const Request& request) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    const std::string id(request.param("id").value_or(""));
    auto writer = app->db.writer.lock();
    auto shots = collections::collection_shots(*writer, id);
    if (!shots)
        return failed_answer("the collection's photos could not be read", shots.error().message);
    json body = {{"count", shots->size()}};
    app->species_numbers.with(
        [&](const SpeciesNumbers& numbers) { body["shots"] = shot_objects(*app, numbers, *shots); });
    return Response::json(200, body.dump());
}

Result<Response> handle_collection_species(ServerState& state, const Request& request) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    const std::string id(request.param("id").value_or(""));
    const std::string name(request.param("name").value_or(""));
    auto writer = app->db.writer.lock();
    auto entry = collections::species_entry(*writer, id, name);
    if (!entry)
        return failed_answer("the collection's species could not be read", entry.error().message);
    if (!*entry) return error_answer(404, "species not found in collection");
    const collections::SpeciesEntry& e = **entry;
    json body = {{"bestConf", e.best_confidence},
                 {"captures", e.captures},
                 {"firstSeen", text_or_null(e.first_seen)},
                 {"group", e.class_name},
                 {"lastSeen", text_or_null(e.last_seen)},
                 {"name", e.label},
                 {"places", e.places},
                 {"sci", e.name}};
    app->species_numbers.with([&](const SpeciesNumbers& numbers) {
        auto found = numbers.find(name);
        body["dexNum"] = found != numbers.end() ? json(found->second) : json();
        body["sightings"] = shot_objects(*app, numbers, e.shots);
    });
    return Response::json(200, body.dump());
}

} // namespace server
