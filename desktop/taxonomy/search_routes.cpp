// The taxonomy search routes. The name language (or the cascade, read under the writer lock) is
// copied before the taxonomy mutex is taken; each route then holds the mutex until its answer
// is built, so searches run one at a time.
#include "desktop/taxonomy/search_routes.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace server {
namespace {

using ordered_json = nlohmann::ordered_json;

// The query every search route reads; a field that does not read refuses the request.
struct TaxSearchQuery {
    // An absent "q" and an empty one are the same here; the length checks deal with both.
    std::string q;
    // Empty means no limit was given, which differs from a given 0.
    std::optional<std::uint64_t> limit;
    // Only handle_taxonomy_search() uses "rank" and "forms". The other routes read them too, so a
    // value that does not read is refused there as well.
    std::optional<std::string> rank;
    std::optional<std::uint64_t> forms;
};

Read<TaxSearchQuery> read_search_query(const Request& request) {
    QueryFields fields = QueryFields::parse(request.query);
    TaxSearchQuery query;
    query.q = fields.text("q").value_or("");
    query.limit = fields.uint64("limit");
    query.rank = fields.text("rank");
    query.forms = fields.uint64_at_most("forms", 255);
    if (auto read = fields.finish(); !read) return std::unexpected(read.error());
    return query;
}

// The route's default when no limit is given, lowered to its cap; 0 stays 0.
std::int64_t capped_limit(const TaxSearchQuery& query, std::uint64_t fallback, std::uint64_t cap) {
    // With a default of 20 and a cap of 100, no limit gives 20, 500 gives 100 and 0 gives 0. The
    // minimum is taken while the values are unsigned, so a huge limit cannot turn negative in the
    // cast.
    return static_cast<std::int64_t>(std::min(query.limit.value_or(fallback), cap));
}

// Whether `q`, trimmed of Unicode white space, holds at least `minimum` characters.
bool long_enough(std::string_view q, std::size_t minimum) {
    const std::string_view trimmed = common::trim_unicode(q);
    // Counts the bytes at which a character starts, so a two-byte letter such as "é" counts once.
    // The loop stops as soon as the minimum is reached, which keeps long queries cheap.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size() && chars < minimum; ++i)
        if (common::char_boundary(trimmed, i)) ++chars;
    return chars >= minimum;
}

// Whether one of the ","-separated pieces of the rank filter, trimmed, is exactly "species".
bool lists_species(std::string_view ranks) {
    // "genus, species" matches; "subspecies" and "Species" do not, because whole pieces are
    // compared with their case.
    for (const std::string_view piece : common::split_trimmed(ranks, ","))
        if (piece == "species") return true;
    return false;
}

ordered_json list_answer(std::string_view key, ordered_json list) {
    ordered_json body = ordered_json::object();
    body[std::string(key)] = std::move(list);
    return body;
}

// 200 {"error": "taxonomy not loaded", <list_key>: []}.
Response search_not_loaded(std::string_view list_key) {
    ordered_json body = ordered_json::object();
    // Set before the list, as ordered_json writes keys in the order they were inserted.
    body["error"] = kTaxonomyNotLoaded;
    body[std::string(list_key)] = ordered_json::array();
    return taxonomy_ordered_json(body);
}

ordered_json null_or_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Appends to `taxa` the species found through their subspecies that it does not list yet, one
// per species, until it holds `limit` elements. A failed lookup adds nothing.
void add_species_of_subspecies(const taxonomy::TaxonomyDb& tax, std::string_view q,
                               const std::string& language, std::int64_t limit,
                               const std::vector<taxonomy::Taxon>& found, ordered_json& taxa) {
    // Subspecies names are searched in the user's language and in English. On failure the caller
    // still answers with the species it already has.
    auto hits = tax.species_by_subspecies(q, {language, "en"}, limit);
    if (!hits) return;
    // Starts with the ids already in `taxa` and grows with each addition. If the search found 7
    // and 9 and the hits are 9, 12 and 12, only the first 12 is added, with the subspecies of that
    // hit.
    std::set<std::int64_t> seen;
    for (const taxonomy::Taxon& taxon : found)
        seen.insert(taxon.id);
    for (const auto& hit : *hits) {
        // Measured on `taxa`, which already holds the direct hits: with 18 of them and a limit of
        // 20, at most two species are added.
        if (static_cast<std::int64_t>(taxa.size()) >= limit) break;
        if (!seen.insert(hit.species.id).second) continue;
        // The species is written as for a direct hit, then gains a "subspecies" object saying
        // which form led to it.
        ordered_json element = hit.species;
        ordered_json subspecies = ordered_json::object();
        subspecies["matched"] = null_or_text(hit.matched);
        subspecies["name"] = null_or_text(hit.common);
        subspecies["trinomial"] = hit.trinomial;
        element["subspecies"] = std::move(subspecies);
        taxa.push_back(std::move(element));
    }
}

} // namespace

// Runs the plain search first and fills the remaining room with species found by their subspecies.
// Unlike the other three routes it has no minimum length for the search itself: a one-letter query
// is still run, just without the filling.
Result<Response> handle_taxonomy_search(ServerState& state, const Request& request) {
    Read<TaxSearchQuery> query = read_search_query(request);
    if (!query) return query.error().response();
    const std::int64_t limit = capped_limit(*query, 20, 100);
    std::optional<std::string> ranks;
    // An empty "rank" means no filter, the same as leaving it out.
    if (query->rank && !query->rank->empty()) ranks = query->rank;
    // Filling needs "forms=1", a query of two characters and a rank filter that admits species,
    // since species are all it adds. `ranks` is dereferenced only after the test that it is set.
    const bool complete =
        query->forms == 1u && (!ranks || lists_species(*ranks)) && long_enough(query->q, 2);
    // Fetched before the taxonomy mutex is taken; the lambda then uses this copy.
    const std::string language = current_name_language(state);

    return with_open_taxonomy(
        state, search_not_loaded("taxa"), [&](const taxonomy::TaxonomyDb& tax) {
            // The query is passed on as sent; trimming serves only the length check.
            auto found = tax.search(query->q, limit, ranks, language);
            if (!found)
                return taxonomy_error(
                    500, logged_failure("the search could not be run", found.error().message));
            ordered_json taxa = ordered_json::array();
            for (const taxonomy::Taxon& taxon : *found)
                taxa.push_back(taxon);
            // Skipped when the direct hits already fill the limit, which also covers a limit of 0.
            if (complete && static_cast<std::int64_t>(found->size()) < limit)
                add_species_of_subspecies(tax, query->q, language, limit, *found, taxa);
            return taxonomy_ordered_json(list_answer("taxa", std::move(taxa)));
        });
}

Result<Response> handle_taxonomy_alias_search(ServerState& state, const Request& request) {
    Read<TaxSearchQuery> query = read_search_query(request);
    if (!query) return query.error().response();
    // A short query is answered before the taxonomy is asked for, so it gets an empty list without
    // "error" even when none is loaded.
    if (!long_enough(query->q, 3))
        return taxonomy_ordered_json(list_answer("matches", ordered_json::array()));
    const std::int64_t limit = capped_limit(*query, 12, 50);
    const std::string language = current_name_language(state);

    return with_open_taxonomy(
        state, search_not_loaded("matches"), [&](const taxonomy::TaxonomyDb& tax) {
            // A failure of this first lookup fails the request, whereas a failure of the
            // subspecies lookup further down only leaves its matches out.
            auto aliases = tax.search_aliases(query->q, limit, language);
            if (!aliases)
                return taxonomy_error(
                    500, logged_failure("the search could not be run", aliases.error().message));
            ordered_json matches = ordered_json::array();
            for (const taxonomy::AliasHit& alias : *aliases) {
                ordered_json match = ordered_json::object();
                match["lang"] = alias.language;
                match["matched"] = alias.alias;
                match["sci"] = alias.scientific_name;
                matches.push_back(std::move(match));
            }
            // Species found through a subspecies name follow, neither deduplicated nor limited.
            if (auto hits = tax.species_by_subspecies(query->q, {language, "en"}, limit)) {
                for (const auto& hit : *hits) {
                    // A hit without a matched text has nothing to show under "matched", so it is
                    // left out.
                    if (!hit.matched) continue;
                    ordered_json match = ordered_json::object();
                    // The hit's language is not given, so "lang" is null; "sci" holds the
                    // trinomial here, not the species name.
                    match["lang"] = nullptr;
                    match["matched"] = *hit.matched;
                    match["sci"] = hit.trinomial;
                    matches.push_back(std::move(match));
                }
            }
            return taxonomy_ordered_json(list_answer("matches", std::move(matches)));
        });
}

// The only search here that reads no name language, as species_by_old_name() takes just the query
// and the limit.
Result<Response> handle_taxonomy_old_name_search(ServerState& state, const Request& request) {
    Read<TaxSearchQuery> query = read_search_query(request);
    if (!query) return query.error().response();
    if (!long_enough(query->q, 2))
        return taxonomy_ordered_json(list_answer("matches", ordered_json::array()));
    const std::int64_t limit = capped_limit(*query, 20, 100);

    return with_open_taxonomy(
        state, search_not_loaded("matches"), [&](const taxonomy::TaxonomyDb& tax) {
            auto found = tax.species_by_old_name(query->q, limit);
            if (!found)
                return taxonomy_error(
                    500, logged_failure("the search could not be run", found.error().message));
            ordered_json matches = ordered_json::array();
            // Each result pairs the species as the taxonomy has it now with the old name that was
            // found; both go into one flat object.
            for (const auto& [species, old_name] : *found) {
                ordered_json match = ordered_json::object();
                match["common"] = null_or_text(species.common);
                match["id"] = species.id;
                match["name"] = species.name;
                match["oldName"] = old_name;
                matches.push_back(std::move(match));
            }
            return taxonomy_ordered_json(list_answer("matches", std::move(matches)));
        });
}

Result<Response> handle_taxonomy_subspecies_search(ServerState& state, const Request& request) {
    Read<TaxSearchQuery> query = read_search_query(request);
    if (!query) return query.error().response();
    if (!long_enough(query->q, 2))
        return taxonomy_ordered_json(list_answer("matches", ordered_json::array()));
    const std::int64_t limit = capped_limit(*query, 20, 100);
    // The whole cascade is used here, where the other routes search subspecies in one language
    // plus English. It is read before the taxonomy mutex because it needs the writer lock.
    const std::vector<std::string> cascade = name_cascade(state);

    return with_open_taxonomy(
        state, search_not_loaded("matches"), [&](const taxonomy::TaxonomyDb& tax) {
            auto hits = tax.species_by_subspecies(query->q, cascade, limit);
            if (!hits)
                return taxonomy_error(
                    500, logged_failure("the search could not be run", hits.error().message));
            ordered_json matches = ordered_json::array();
            // Every hit becomes its own match, so a species returned through two subspecies is
            // listed twice; add_species_of_subspecies() would keep one.
            for (const auto& hit : *hits) {
                ordered_json match = ordered_json::object();
                match["common"] = null_or_text(hit.species.common);
                match["id"] = hit.species.id;
                match["matched"] = null_or_text(hit.matched);
                match["name"] = hit.species.name;
                // "subspecies" is the common name of the form and "common" that of its species;
                // either may be null, while "trinomial" always names the form.
                match["subspecies"] = null_or_text(hit.common);
                match["trinomial"] = hit.trinomial;
                matches.push_back(std::move(match));
            }
            return taxonomy_ordered_json(list_answer("matches", std::move(matches)));
        });
}

} // namespace server
