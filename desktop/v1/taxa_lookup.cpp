// GET /v1/taxa?names=a,b&langs=en,fr -> 200 {"taxa":[{"externalIds":{"ebird","gbif","inat",
// "wikidata"},"known","lineage","names":{lang: name},"nodeId","rank","scientificName"}],
// "taxonomyVersion"} | 400 "too_many_names" | 503 "taxonomy_not_ready"
#include "desktop/v1/taxa_lookup.hpp"

#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace server {

namespace {

// Builds one object per requested name, in request order. The handler reads the query, limits the
// number of names and then holds the taxonomy mutex across the whole list, so the objects and the
// version all come from the same loaded taxonomy. The per-name helper relies on that lock and
// turns a failed look-up into nulls or a left-out language, so one bad name does not spoil the
// others. The default languages are plain text because they go through the same splitter as the
// query's own list.
constexpr std::string_view DEFAULT_LANGS = "en,fr,es,de,ja";

template <class T> nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

/// The object of one requested name; the caller holds the taxonomy lock.
nlohmann::json taxon_of(const taxonomy::TaxonomyDb& tax, const std::string& requested,
                        const std::vector<std::string>& langs) {
    // Every look-up below uses this derived name, and "scientificName" returns it, not the label
    // as requested.
    const std::string name = taxonomy::binomial_of_label(requested);
    nlohmann::json out = nlohmann::json::object();
    auto node = tax.by_name(name);
    // Two levels are tested: whether the look-up succeeded, then whether it found a node. Either
    // one missing makes the name unknown.
    const bool known = node && *node;
    out["known"] = known;
    out["nodeId"] = known ? nlohmann::json((*node)->id) : nlohmann::json();
    out["rank"] = known ? nlohmann::json((*node)->rank) : nlohmann::json();
    nlohmann::json lineage;
    if (auto text = tax.validated_taxonomy_json(name)) {
        // With exceptions turned off, malformed text gives a discarded value, which is not valid
        // JSON to send, so the next line replaces it with null.
        lineage = nlohmann::json::parse(*text, nullptr, false);
        if (lineage.is_discarded()) lineage = nullptr;
    }
    out["lineage"] = std::move(lineage);
    auto links = tax.external_links(name);
    // A named empty object lets the reference below bind without a copy; when the look-up failed,
    // its unset ids come out as four nulls.
    const taxonomy::ExternalLinks none;
    const taxonomy::ExternalLinks& found = links ? *links : none;
    out["externalIds"] = {{"ebird", or_null(found.ebird)},
                          {"gbif", or_null(found.gbif)},
                          {"inat", or_null(found.inat)},
                          {"wikidata", or_null(found.wikidata)}};
    nlohmann::json names = nlohmann::json::object();
    for (const auto& lang : langs) {
        auto common = tax.common_names({name}, lang);
        if (!common) continue;
        // A language without a common name is left out, not set to null: asking for en and fr when
        // only en is found gives one key.
        if (auto it = common->find(name); it != common->end()) names[lang] = it->second;
    }
    out["names"] = std::move(names);
    out["scientificName"] = name;
    return out;
}

} // namespace

Result<Response> taxa(ServerState& state, const Request& request) {
    auto fields = QueryFields::parse(request.query);
    const auto names_text = fields.text("names");
    const auto langs_text = fields.text("langs");
    if (auto read = fields.finish(); !read) return read.error().response();
    // A missing `names` is answered as a plain rejection; an empty list is a different case and
    // goes on.
    if (!names_text) {
        return Rejection{400, "Failed to deserialize query string: missing field `names`"}
            .response();
    }
    const auto names = parse_names_param(names_text);
    // Counts the names after splitting: 200 are accepted, 201 are refused.
    if (names.size() > MAX_NAMES) {
        return api_error(400, "too_many_names",
                         "at most " + std::to_string(MAX_NAMES) + " names per call");
    }
    const auto langs = parse_names_param(langs_text.value_or(std::string(DEFAULT_LANGS)));

    AppState* app = state.app();
    // Stays empty both when the app is absent and when the taxonomy is not loaded, so one check
    // after the lock covers the two cases.
    std::optional<nlohmann::json> body;
    if (app != nullptr) {
        std::lock_guard lock(app->taxonomy_mutex);
        if (app->taxonomy) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& name : names)
                list.push_back(taxon_of(*app->taxonomy, name, langs));
            body = nlohmann::json{{"taxa", std::move(list)},
                                  {"taxonomyVersion", or_null(app->taxonomy->fingerprint())}};
        }
    }
    if (!body)
        return api_error(503, "taxonomy_not_ready", "the reference taxonomy is not loaded yet");
    // By default dump() throws on invalid UTF-8; the replace handler writes a replacement
    // character instead, so one bad string cannot fail the answer.
    return Response::json(200,
                          body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
