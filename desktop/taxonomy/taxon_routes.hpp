// GET "/taxonomy/{id}/children", "/taxonomy/{id}/ancestors" -> 200 {"taxa": [Taxon]}
// GET "/taxonomy/{id}/profile" -> 200 TaxonProfile | 404 {"error": "unknown taxon"}
// GET "/taxonomy/links" ?name=<scientific name> -> 200 ExternalLinks
// A non-integer id is refused with 400; a failed query answers 500 {"error": text}. Without a
// taxonomy: children and ancestors 200 {"error": "taxonomy not loaded", "taxa": []}, links 200
// {"error": "taxonomy not loaded"}, profile 503 {"error": "taxonomy not loaded"}.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The direct children of a node by scientific name; [] for a leaf or an unknown id. Errors as
/// in the file comment.
Result<Response> handle_taxonomy_children(ServerState& state, const Request& request);
/// The chain from the root down to the node; [] for an unknown id. Errors as in the file
/// comment.
Result<Response> handle_taxonomy_ancestors(ServerState& state, const Request& request);
/// The profile of one node. Errors as in the file comment.
Result<Response> handle_taxonomy_profile(ServerState& state, const Request& request);
/// The species' pages on four public sites; all null for a name that is no species. Errors as
/// in the file comment.
Result<Response> handle_taxonomy_links(ServerState& state, const Request& request);

} // namespace server
