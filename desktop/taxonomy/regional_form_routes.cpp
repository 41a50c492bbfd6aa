// The regional-form routes. Locks are taken one after the other, never nested: the writer
// (inside `place_of_image` and `name_cascade`) and a read connection for the detection, then the
// taxonomy mutex for the taxonomy queries; the chosen names are read after it is released.
#include "desktop/taxonomy/regional_form_routes.hpp"

#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/geography/geo_prior_pass.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace server {
namespace {

using ordered_json = nlohmann::ordered_json;
namespace rf = taxonomy::regional_forms;

// A place at most this uncertain decides a form by its region.
constexpr std::int64_t kPreciseAccuracyM = 25000;

// An absent key reads as an empty optional and passes finish(), so the handlers test their
// required key themselves and build the refusal here.
Response missing_query_field(std::string_view key) {
    return Rejection{400,
                     "Failed to deserialize query string: missing field `" + std::string(key) + "`"}
        .response();
}

// Gives every form with a chosen name (along `cascade`) that name.
void apply_chosen_names(const ServerState& state, std::span<rf::RegionalForm> forms,
                        const std::vector<std::string>& cascade) {
    // All trinomials are collected first, so one form_choices() call serves the whole list.
    std::vector<std::string> trinomials;
    for (const rf::RegionalForm& form : forms)
        trinomials.push_back(form.trinomial);
    const FormChoiceMap chosen = form_choices(state, trinomials, cascade);
    // Names are overwritten in the caller's own forms, so this has to run before they are turned
    // into JSON. A form without an entry keeps the name the taxonomy gave it.
    for (rf::RegionalForm& form : forms)
        if (auto found = chosen.find(form.trinomial); found != chosen.end())
            form.name = found->second.second;
}

// The validated form of a detection; nothing for NULL, no such row or a failed read.
std::optional<std::string> confirmed_form(AppState& app, std::int64_t detection_id) {
    // The pooled connection is held for this function only, so it is given back before the handler
    // takes the taxonomy mutex.
    auto conn = app.db.read_pool.lock();
    auto rows = conn->execute("SELECT validated_form FROM detections WHERE id = ?", {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

// The photo's place and the country code of the country index that holds it (nothing without
// an index or for an empty code).
struct PhotoPlace {
    geo_prior::Place place;
    std::optional<std::string> country;
};

// Empty only when the photo has no place. A place whose country is not found is still returned, so
// its coordinates can still be used.
std::optional<PhotoPlace> photo_place_of(const ServerState& state, AppState& app,
                                         std::string_view lr_id) {
    std::optional<geo_prior::Place> place = place_of_image(state, lr_id);
    if (!place) return std::nullopt;
    PhotoPlace out{*place, std::nullopt};
    if (app.geo_index) {
        // The coordinates are narrowed to float for this lookup alone; position_of() passes them
        // on as double.
        geo::GeoResult found = app.geo_index->lookup(static_cast<float>(place->lat()),
                                                     static_cast<float>(place->lon()));
        if (!found.code.empty()) out.country = std::move(found.code);
    }
    return out;
}

ordered_json place_json(const std::optional<PhotoPlace>& photo) {
    if (!photo) return nullptr;
    const std::optional<std::int64_t> accuracy = photo->place.accuracy_m();
    ordered_json place = ordered_json::object();
    place["accuracyM"] = accuracy ? ordered_json(*accuracy) : ordered_json(nullptr);
    place["country"] = photo->country ? ordered_json(*photo->country) : ordered_json(nullptr);
    // An unknown accuracy counts as precise: null and 25000 give true, 25001 gives false.
    place["precise"] = !accuracy || *accuracy <= kPreciseAccuracyM;
    return place;
}

// Hands over the accuracy as it is, without applying kPreciseAccuracyM; an unknown one stays empty
// and does not become 0.
std::optional<rf::PhotoPosition> position_of(const std::optional<PhotoPlace>& photo) {
    if (!photo) return std::nullopt;
    const auto accuracy = photo->place.accuracy_m();
    return rf::PhotoPosition{photo->place.lat(), photo->place.lon(),
                             accuracy ? std::optional<double>(static_cast<double>(*accuracy))
                                      : std::nullopt};
}

// No forms and decision "none": with "confirmed" null while no taxonomy is open, with "error"
// (and without "confirmed") when the taxonomy query failed.
ordered_json no_forms(std::string_view species, const std::optional<std::string>& error) {
    // ordered_json keeps insertion order, so the order of these statements is the key order of the
    // answer.
    ordered_json body = ordered_json::object();
    if (!error) body["confirmed"] = nullptr;
    body["decision"] = rf::FormDecision{};
    if (error) body["error"] = *error;
    body["forms"] = ordered_json::array();
    body["species"] = species;
    return body;
}

} // namespace

// Photo, detection and name cascade are gathered first because each takes a lock of its own; the
// taxonomy is locked only after that. The chosen names are laid over the forms at the end.
Result<Response> handle_taxonomy_regional_forms(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::string> species = query.text("species");
    const std::optional<std::string> lr_id = query.text("lrId");
    const std::optional<std::int64_t> detection_id = query.int64("detId");
    if (auto read = query.finish(); !read) return read.error().response();
    if (!species) return missing_query_field("species");

    AppState* app = state.app();
    std::optional<PhotoPlace> photo;
    std::optional<std::string> confirmed;
    // Without an AppState there is neither a database nor a country index to ask, so both values
    // stay empty.
    if (app != nullptr) {
        if (lr_id) photo = photo_place_of(state, *app, *lr_id);
        if (detection_id) confirmed = confirmed_form(*app, *detection_id);
    }
    const std::vector<std::string> cascade = name_cascade(state);

    // These two early answers echo the label as sent, while the later ones carry the species name
    // derived from it.
    if (app == nullptr) return taxonomy_ordered_json(no_forms(*species, std::nullopt));
    // A unique_lock, because the mutex has to be released before the end of the function, ahead of
    // apply_chosen_names().
    std::unique_lock lock(app->taxonomy_mutex);
    if (!app->taxonomy) return taxonomy_ordered_json(no_forms(*species, std::nullopt));
    const taxonomy::TaxonomyDb& tax = *app->taxonomy;

    const std::string binomial = taxonomy::binomial_of_label(*species);
    // Needs the open taxonomy, so it is computed under the mutex although it is used only after
    // the release. `cascade` picks the taxonomy's names, `choices` the user's.
    const std::vector<std::string> choices = choice_cascade(tax, cascade);
    // The form stored with the detection is reported only when it belongs to the species asked
    // for; otherwise "confirmed" is null.
    if (confirmed && !tax.is_form_of(*confirmed, binomial)) confirmed.reset();
    // Without a photo place both the position and the country are empty, and the forms are still
    // listed.
    auto found = tax.regional_forms(binomial, cascade, position_of(photo),
                                    photo ? photo->country : std::nullopt);
    // `tax` must not be used below this line, as the mutex no longer guards it.
    lock.unlock();
    if (!found) return taxonomy_ordered_json(no_forms(binomial, found.error().message));

    // Has to come before "forms" is filled, since the body takes a copy of the names as they are
    // then.
    apply_chosen_names(state, found->forms, choices);
    ordered_json body = ordered_json::object();
    body["confirmed"] = confirmed ? ordered_json(*confirmed) : ordered_json(nullptr);
    body["decision"] = found->decision;
    body["forms"] = found->forms;
    body["place"] = place_json(photo);
    body["species"] = found->species;
    return taxonomy_ordered_json(body);
}

Result<Response> handle_taxonomy_regional_form(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::string> trinomial = query.text("trinomial");
    if (auto read = query.finish(); !read) return read.error().response();
    if (!trinomial) return missing_query_field("trinomial");

    // Read before the taxonomy mutex is taken, because name_cascade() locks the writer.
    const std::vector<std::string> cascade = name_cascade(state);
    AppState* app = state.app();
    if (app == nullptr) return taxonomy_error(503, kTaxonomyNotLoaded);
    std::unique_lock lock(app->taxonomy_mutex);
    if (!app->taxonomy) return taxonomy_error(503, kTaxonomyNotLoaded);
    const std::vector<std::string> choices = choice_cascade(*app->taxonomy, cascade);
    // The result has two layers: an outer failure means the query failed and gives 500, an empty
    // inner value means there is no such form and gives 404. The outer one must be tested first,
    // as the inner one exists only on success.
    auto detail = app->taxonomy->form_detail(*trinomial, cascade);
    lock.unlock();
    if (!detail)
        return taxonomy_error(500,
                              logged_failure("the form could not be read", detail.error().message));
    if (!*detail) return taxonomy_error(404, "no such subspecies");

    // The span covers the single form inside `detail`, so the chosen name is written in place and
    // the next line serialises it.
    apply_chosen_names(state, std::span(&(*detail)->form, 1), choices);
    return taxonomy_ordered_json(ordered_json(**detail));
}

} // namespace server
