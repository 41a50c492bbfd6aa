// The taxon browsing routes: one taxonomy query each, run while the taxonomy mutex is held.
#include "desktop/taxonomy/taxon_routes.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace server {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

using TaxaQuery =
    Result<std::vector<taxonomy::Taxon>> (taxonomy::TaxonomyDb::*)(std::int64_t) const;

// {"taxa": [...]} of one list query of the node named by the path.
Result<Response> taxa_of(ServerState& state, const Request& request, TaxaQuery query) {
    // The id is checked before the taxonomy is looked at, so a malformed one gets the reader's
    // refusal even while no taxonomy is open.
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    // The empty "taxa" beside the error keeps the answer's shape, so a caller that walks the list
    // finds an array in both cases. taxonomy_json's default status makes this a 200.
    const json not_loaded = {{"error", kTaxonomyNotLoaded}, {"taxa", json::array()}};
    return with_open_taxonomy(state, taxonomy_json(not_loaded),
                              [&](const taxonomy::TaxonomyDb& tax) {
                                  // The member pointer picks the query. This runs inside
                                  // with_open_taxonomy, under its lock, so `tax` must not be kept
                                  // past the lambda.
                                  auto taxa = (tax.*query)(*id);
                                  // Only a failed query stops here; an empty vector passes and
                                  // becomes {"taxa": []}.
                                  if (!taxa)
                                      return taxonomy_error(
                                          500, logged_failure("the taxa could not be read",
                                                              taxa.error().message));
                                  // An ordered object keeps each record's keys in the order they
                                  // were written, where plain json would sort them by name.
                                  ordered_json body = ordered_json::object();
                                  body["taxa"] = *taxa;
                                  return taxonomy_ordered_json(body);
                              });
}

} // namespace

Result<Response> handle_taxonomy_children(ServerState& state, const Request& request) {
    return taxa_of(state, request, &taxonomy::TaxonomyDb::children);
}

Result<Response> handle_taxonomy_ancestors(ServerState& state, const Request& request) {
    return taxa_of(state, request, &taxonomy::TaxonomyDb::ancestors);
}

Result<Response> handle_taxonomy_profile(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    // Unlike the list routes, an unopened taxonomy is a 503 here, since there is no empty profile
    // to send instead.
    return with_open_taxonomy(state, taxonomy_error(503, kTaxonomyNotLoaded),
                              [&](const taxonomy::TaxonomyDb& tax) {
                                  auto profile = tax.taxon_profile(*id);
                                  if (!profile)
                                      return taxonomy_error(
                                          500, logged_failure("the taxon could not be read",
                                                              profile.error().message));
                                  // Two layers are unwrapped in turn: the outer result tells a
                                  // failed query (500), the inner optional a node that was not
                                  // found (404). Only after both checks may `**profile` be read.
                                  if (!*profile) return taxonomy_error(404, "unknown taxon");
                                  return taxonomy_json(json(**profile));
                              });
}

Result<Response> handle_taxonomy_links(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    // A missing name is not refused here: it becomes "" and goes to the query like any other name.
    const std::string name = query.text("name").value_or("");
    // finish() comes after the last field is read, and its refusal returns before the taxonomy
    // mutex is taken.
    if (auto read = query.finish(); !read) return read.error().response();
    return with_open_taxonomy(state, taxonomy_error(200, kTaxonomyNotLoaded),
                              [&](const taxonomy::TaxonomyDb& tax) {
                                  auto links = tax.external_links(name);
                                  if (!links)
                                      return taxonomy_error(
                                          500, logged_failure("the links could not be read",
                                                              links.error().message));
                                  return taxonomy_json(json(*links));
                              });
}

} // namespace server
