// Species proposals for a map area: GBIF's occurrence facet mapped to the taxonomy (by
// cross-reference, then by name for the most-recorded unmatched keys), or the local range maps.
// No lock is held while GBIF is asked; the taxonomy mutex is taken for each query alone.
#include "desktop/taxonomy/species_list_generate.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/writer_db.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/taxonomy/gbif_client.hpp"
#include "desktop/taxonomy/species_list_body.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace server {
namespace {

using ordered_json = nlohmann::ordered_json;

// Unmatched keys looked up by name, the most recorded first.
constexpr std::size_t kNameLookups = 40;

// The GBIF address stored in the settings, read under the writer lock.
std::optional<std::string> stored_gbif_url(AppState* app) {
    // Returns its value by copy, so the writer lock ends with this function and is not held during
    // the GBIF requests that follow. A missing app and an empty setting both give nullopt, which
    // is handed to gbif_client as "no stored address".
    if (app == nullptr) return std::nullopt;
    auto writer = app->db.writer.lock();
    std::string stored = database_migrations::get_setting(writer.conn(), kGbifUrlSetting, "");
    if (stored.empty()) return std::nullopt;
    return stored;
}

// Answers from the local range maps. It serves a request that asked for offline, where gbif_error
// is empty and becomes null, and the two GBIF failures, a client that cannot be built or a failed
// area query, whose text the page receives beside the proposals.
Response offline_answer(AppState* app, const species_lists::Area& area,
                        const std::optional<std::string>& gbif_error) {
    if (app == nullptr) return taxonomy_error(503, kTaxonomyNotLoaded);
    // Declared outside the block so that the result outlives the lock: the mutex covers the query,
    // not the building of the JSON.
    Result<std::vector<species_lists::Proposal>> proposals;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return taxonomy_error(503, kTaxonomyNotLoaded);
        proposals = app->taxonomy->species_list_proposals_in_area(area);
    }
    if (!proposals)
        return taxonomy_error(
            500, logged_failure("the species list could not be made", proposals.error().message));
    ordered_json body = ordered_json::object();
    body["gbifError"] = gbif_error ? ordered_json(*gbif_error) : ordered_json(nullptr);
    body["proposals"] = *proposals;
    body["source"] = "local";
    return taxonomy_ordered_json(body);
}

// Maps the GBIF pairs to proposals in two passes: by cross-reference for all pairs, then by name
// for the first unmatched ones. Failing to build the client for the second pass does not fail the
// answer; it just adds no proposals.
Response online_answer(AppState* app, const std::vector<species_lists::GbifPair>& pairs,
                       const std::optional<std::string>& stored_url) {
    if (app == nullptr) return taxonomy_error(503, kTaxonomyNotLoaded);
    Result<std::pair<std::vector<species_lists::Proposal>, std::vector<species_lists::GbifPair>>>
        mapped;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return taxonomy_error(503, kTaxonomyNotLoaded);
        mapped = app->taxonomy->species_list_proposals_for_gbif(pairs);
    }
    if (!mapped)
        return taxonomy_error(
            503, logged_failure("the species list could not be made", mapped.error().message));
    // References into mapped, so the proposals found by name are appended in place below.
    auto& [proposals, unmatched] = *mapped;

    std::vector<species_lists::Proposal> by_name;
    // With 100 unmatched keys 40 are asked; with 3, all 3. The bound also keeps first(asked)
    // within the span.
    const std::size_t asked = std::min(unmatched.size(), kNameLookups);
    if (asked > 0) {
        // A client that cannot be built leaves the names out; the facet answer stands.
        auto client = gbif_client(stored_url);
        // The names are fetched before the mutex is taken again, so other taxonomy users do not
        // wait on the network.
        auto names = client ? gbif_names(*client, std::span(unmatched).first(asked))
                            : std::vector<std::pair<std::string, std::uint64_t>>{};
        std::lock_guard lock(app->taxonomy_mutex);
        // The slot is tested again because the mutex was released since the first query.
        if (app->taxonomy) by_name = app->taxonomy->species_list_proposals_by_names(names);
    }
    // Counted before the merge, so "unmatched" does not depend on how many entries merge_proposals
    // leaves.
    const std::size_t found_by_name = by_name.size();
    proposals.insert(proposals.end(), std::make_move_iterator(by_name.begin()),
                     std::make_move_iterator(by_name.end()));

    ordered_json body = ordered_json::object();
    body["gbifSpecies"] = pairs.size();
    body["proposals"] = species_lists::merge_proposals(std::move(proposals));
    body["source"] = "gbif";
    // A facet answer that fills the limit may have been cut there, so reaching it exactly already
    // counts as truncated.
    body["truncated"] = pairs.size() >= species_lists::kGbifFacetLimit;
    // With 50 unmatched keys and 30 found by name, 20 remain. The min keeps the unsigned
    // subtraction from wrapping if more proposals than keys come back.
    body["unmatched"] = unmatched.size() - std::min(unmatched.size(), found_by_name);
    return taxonomy_ordered_json(body);
}

} // namespace

// Body and area are checked before any lock or request, so a bad area is refused in offline mode
// too. After that, a GBIF failure here leads to the local answer instead of an error.
Result<Response> handle_species_list_generate(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const bool offline = fields.boolean("offline").value_or(false);
    if (auto read = fields.finish(); !read) return read.error().response();
    auto area = read_area_member(*body, "area", true);
    if (!area) return area.error().response();
    // The area was read as required, so the optional holds a value here. The later steps use the
    // validated result, not the area as read.
    auto valid = (*area)->validated();
    if (!valid) return taxonomy_error(400, valid.error().message);

    AppState* app = state.app();
    if (offline) return offline_answer(app, *valid, std::nullopt);
    const std::optional<std::string> stored_url = stored_gbif_url(app);
    auto client = gbif_client(stored_url);
    if (!client) return offline_answer(app, *valid, client.error().message);
    auto pairs = gbif_species_in_area(**client, *valid);
    if (!pairs) return offline_answer(app, *valid, pairs.error().message);
    return online_answer(app, *pairs, stored_url);
}

} // namespace server
