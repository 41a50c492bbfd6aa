// Candidate resolution for the identification panel: the setting and the active species list
// are read under the writer lock (released before the taxonomy mutex is taken), the photo's place
// through its owner, then the candidates are resolved and relegated under the taxonomy mutex.
#include "desktop/taxonomy/resolve_candidates_route.hpp"

#include "core/db/writer_db.hpp"
#include "core/species_lists/active_choice.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/geography/geo_prior_pass.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace server {
namespace {

using json = nlohmann::json;

struct ResolveBody {
    // Catalogue id and confidence in posted order; repeated ids are kept and an empty list is
    // accepted.
    std::vector<std::pair<std::int64_t, float>> candidates;
    std::optional<std::string> lr_id;
    // The posted point is used only when no "lrId" is given.
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> breed;
};

// Problems with the top-level fields are held in `fields` until finish(), while a bad candidate
// returns at once. With both a bad "lat" and a bad candidate, the candidate's error is therefore
// the one reported.
Read<ResolveBody> read_resolve_body(const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    ResolveBody out;
    out.lr_id = fields.text("lrId");
    out.lat = fields.number("lat");
    out.lon = fields.number("lon");
    out.breed = fields.text("breed");
    // The list itself is checked here; each candidate below.
    if (body->is_object()) {
        auto list = body->find("candidates");
        if (list == body->end() || !list->is_array()) {
            // Called for the refusal it records, not for its result; fields.finish() below turns
            // that into the error.
            fields.required_int64_list("candidates");
        } else {
            for (const json& entry : *list) {
                JsonFields candidate(entry);
                const std::int64_t catalog_id = candidate.required_int64("catalogId");
                const double confidence = candidate.required_number("confidence");
                if (auto read = candidate.finish(); !read) return std::unexpected(read.error());
                // Confidence is checked as a double and narrowed to float here.
                out.candidates.emplace_back(catalog_id, static_cast<float>(confidence));
            }
        }
    }
    if (auto read = fields.finish(); !read) return std::unexpected(read.error());
    return out;
}

json place_json(const std::optional<geo_prior::Place>& place) {
    if (!place) return nullptr;
    const auto accuracy = place->accuracy_m();
    return {{"accuracyM", accuracy ? json(*accuracy) : json(nullptr)},
            {"lat", place->lat()},
            {"lon", place->lon()},
            {"ring", place->ring()}};
}

} // namespace

// The body is read before the taxonomy is looked at, so a malformed one is refused even when no
// taxonomy is loaded.
Result<Response> handle_taxonomy_resolve_candidates(ServerState& state, const Request& request) {
    Read<ResolveBody> body = read_resolve_body(request);
    if (!body) return body.error().response();
    const json not_loaded = {{"candidates", json::array()}, {"error", kTaxonomyNotLoaded}};
    AppState* app = state.app();
    if (app == nullptr) return taxonomy_json(not_loaded);

    bool prior_on = true;
    {
        // The braces end the writer lock early: place_of_image() below takes the writer itself, so
        // holding it longer would nest the two.
        auto writer = app->db.writer.lock();
        prior_on = geo_prior_enabled(writer.conn());
    }
    std::optional<species_lists::ActiveList> active;
    {
        auto writer = app->db.writer.lock();
        // A list that cannot be read counts as no active list.
        if (auto loaded = species_lists::active_list(writer.conn()); loaded)
            active = std::move(*loaded);
    }
    std::optional<geo_prior::Place> place;
    // With the setting off, the place stays empty even if a point was posted. A given "lrId" is
    // decisive: a photo without a place does not fall back to "lat" and "lon".
    if (prior_on)
        place = body->lr_id ? place_of_image(state, *body->lr_id)
                            : geo_prior::Place::make(body->lat, body->lon);

    // Held until the answer is built, so the resolving and the species-list step both run under
    // it.
    std::lock_guard lock(app->taxonomy_mutex);
    if (!app->taxonomy) return taxonomy_json(not_loaded);
    auto resolved = app->taxonomy->resolve_candidates_for(body->candidates, place, body->breed);
    if (!resolved)
        return taxonomy_error(
            500, logged_failure("the candidates could not be resolved", resolved.error().message));
    // Stays null without an active list, so the key is present in every successful answer.
    json species_list = nullptr;
    if (active)
        species_list = {{"count", active->count}, {"id", active->id}, {"name", active->name}};
    // The resolved candidates are moved into the list step and `resolved` must not be read
    // afterwards.
    return taxonomy_json(
        {{"candidates", candidates_with_species_list(std::move(*resolved), active)},
         {"place", place_json(place)},
         {"speciesList", std::move(species_list)}});
}

} // namespace server
