// The synonyms of a species label. The user's cascade is read under the writer lock, released
// before the taxonomy mutex is taken.
#include "desktop/taxonomy/synonyms_route.hpp"

#include "core/keywords/forms.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace server {

// Turns a species label into its binomial, then looks up its common name in the first language of
// the user's cascade and its synonyms along the whole cascade. The query is checked first, so a
// missing name is refused even when there is no taxonomy to ask. After that, a missing app or
// taxonomy gives the same empty answer with status 200.
Result<Response> handle_taxonomy_synonyms(ServerState& state, const Request& request) {
    using json = nlohmann::json;
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::string> name = query.text("name");
    if (auto read = query.finish(); !read) return read.error().response();
    if (!name)
        return Rejection{400, "Failed to deserialize query string: missing field `name`"}
            .response();

    const json nothing = {{"common", nullptr}, {"synonyms", json::array()}};
    AppState* app = state.app();
    if (app == nullptr) return taxonomy_json(nothing);
    const std::vector<std::string> cascade = name_cascade(state);
    // Held to the end of the handler, because tax below refers to the database inside the slot.
    std::lock_guard lock(app->taxonomy_mutex);
    if (!app->taxonomy) return taxonomy_json(nothing);
    const taxonomy::TaxonomyDb& tax = *app->taxonomy;

    const std::string binomial = taxonomy::binomial_of_label(*name);
    std::optional<std::string> common;
    // A failed lookup and a species without an entry both leave common empty, which becomes null
    // in the answer. The synonyms are still asked for.
    if (auto found = tax.common_names({binomial}, cascade.front()))
        if (auto entry = found->find(binomial); entry != found->end()) common = entry->second;
    const std::vector<std::string> synonyms =
        keywords::synonyms_for(tax, binomial, cascade, common);
    const json answer = {{"common", common ? json(*common) : json(nullptr)},
                         {"synonyms", synonyms}};
    return taxonomy_json(answer);
}

} // namespace server
