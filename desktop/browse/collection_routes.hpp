// The Lightroom collections mirror on the local API, all on the writer under its lock:
// GET  /collections?catalog=<id>      -> {"collections": [collection], "count"}
//        collection: {"countryCode": text or null, "covers": [{"lrId", "thumbVersion"}], "id",
//                     "kind", "name", "photos", "setPath", "species", "totalPhotos"}
// POST /collections/sync {"catalog", "collections": [{"lr_local_id", "name", "set_path",
//        "kind", "lr_ids"}]} -> {"collections", "members", "ok": true}
//        or 200 {"error", "ok": false} (a missing catalog, a failed sync: nothing changed)
// GET  /collection/{id}/shots         -> {"count", "shots": [shot]}
// GET  /collection/{id}/species/{name} -> {"bestConf", "captures", "dexNum", "firstSeen",
//        "group", "lastSeen", "name", "places", "sci", "sightings": [shot]}
//        or 404 {"error": "species not found in collection"}
// A store error answers 500 {"error": text} on the three reads.
#pragma once

#include "core/collections/collection_list.hpp"
#include "core/collections/species_entry.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

namespace server {

class ServerState;

/// The collection object of one listed collection.
nlohmann::json collection_json(const collections::CollectionRow& row);

/// GET "/collections": 400 for an unreadable query; 503 without the application state.
Result<Response> handle_collections(ServerState& state, const Request& request);

/// POST "/collections/sync": the body reader's 415, 400 or 422 for a body it refuses.
Result<Response> handle_collections_sync(ServerState& state, const Request& request);

/// GET "/collection/{id}/shots".
Result<Response> handle_collection_shots(ServerState& state, const Request& request);

/// GET "/collection/{id}/species/{name}": the name compared exactly as the path decodes it.
Result<Response> handle_collection_species(ServerState& state, const Request& request);

} // namespace server
