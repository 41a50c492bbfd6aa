// GET /species-cards?min_conf=0.3&catalog=&from=&to=&places=a|b&lens=&camera=&groups=JSON&<scope>
//   -> {"cards": [{"breed"?, "breeds", "catalogs", "confAvg", "covers": [{"bbox": {"h", "w",
//      "x", "y"} | null, "lrId", "v"}], "detTotal", "detValidated", "family", "groups": [{
//      "animalClass", "cls", "n"}], "lastDate", "maxRarity", "maxRating", "name", "order",
//      "photos", "rankLevel"?, "sci", "topScore"}], "count", "familiesDistinct",
//      "photosDistinct", "placesDistinct", "rankLevelCount", "validatedPhotos"}
#include "desktop/stats/species_cards_routes.hpp"

#include "desktop/models/breed_addon.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/species_cards.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

/// `min_conf` and the six window texts; the reader's 400 when one does not read.
Read<SpeciesCardsQuery> species_cards_query(const Request& request) {
    QueryFields fields = QueryFields::parse(request.query);
    SpeciesCardsQuery query;
    query.min_conf = fields.float32("min_conf");
    query.catalog = fields.text("catalog");
    query.from = fields.text("from");
    query.to = fields.text("to");
    query.places = fields.text("places");
    query.lens = fields.text("lens");
    query.camera = fields.text("camera");
    if (auto readable = fields.finish(); !readable) return std::unexpected(readable.error());
    return query;
}

} // namespace

Result<Response> handle_species_cards(ServerState& state, const Request& request) {
    auto query = species_cards_query(request);
    if (!query) return query.error().response();
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");

    const float threshold =
        query->min_conf ? *query->min_conf : home_cache::detector_threshold(state);
    CardScope scope =
        CardScope::with_window(CardScope::from_query(*query), CardScope::from_params(*params));
    scope.breed_cards = breed_module_loaded(state);
    const collections::GearGroupMap groups =
        groups_param(*params).value_or(collections::GearGroupMap{});
    const std::string extra =
        home_cache::float_text(threshold) + "|" + (scope.breed_cards ? "true" : "false");
    return home_cache::cached_read_json(
        state, "/species-cards", home_cache::key_params(*params), extra,
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            return index_or_sql(
                *app, conn,
                [&](const auto& index) {
                    return home_index::species_cards_value(index, scope, threshold, groups);
                },
                [&] { return species_cards_value(conn, scope, threshold, groups); });
        });
}

} // namespace server
