// Which species are marine, from the taxonomy's per-species flag; one query while the taxonomy
// mutex is held.
#include "desktop/taxonomy/marine_routes.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace server {
namespace {

// Shared end of both routes, which differ in how they read the names. The lambda borrows `names`
// by reference and copies the flags into the JSON answer before it returns.
Response marine_answer(const ServerState& state, const std::vector<std::string>& names) {
    using json = nlohmann::json;
    // Keeps an empty "marine" object beside the error, so a reader of that member finds an object
    // in this case too.
    const json not_loaded = {{"error", kTaxonomyNotLoaded}, {"marine", json::object()}};
    return with_open_taxonomy(state, taxonomy_json(not_loaded),
                              [&](const taxonomy::TaxonomyDb& tax) {
                                  auto flags = tax.marine_flags(names);
                                  if (!flags)
                                      return taxonomy_error(
                                          500, logged_failure("the marine flags could not be read",
                                                              flags.error().message));
                                  return taxonomy_json(json{{"marine", *flags}});
                              });
}

} // namespace

Result<Response> handle_taxonomy_marine(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::string> names = query.text("names");
    // Reading a field does not report a bad query by itself; `finish` does, so the names are not
    // used before it succeeds. In the query "Orcinus orca,,Turdus merula" the empty middle piece
    // is dropped, leaving two names.
    if (auto read = query.finish(); !read) return read.error().response();
    return marine_answer(state, parse_names_param(names));
}

Result<Response> handle_taxonomy_marine_post(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::vector<std::string> names = fields.required_text_list("names");
    // `required_text_list` returns a plain list even when the member is missing or of the wrong
    // type. Without this test such a body would be answered as a request for no names.
    if (auto read = fields.finish(); !read) return read.error().response();
    return marine_answer(state, names);
}

} // namespace server
