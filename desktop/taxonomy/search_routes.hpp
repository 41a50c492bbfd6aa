// GET "/taxonomy/search", "/taxonomy/alias-search", "/taxonomy/old-name-search" and
// "/taxonomy/subspecies-search", all reading ?q=<text>&limit=<n>&rank=<r1,r2>&forms=<0..255>
//   search          -> {"taxa": [Taxon + optional "subspecies": {"matched", "name", "trinomial"}]}
//   alias-search    -> {"matches": [{"lang", "matched", "sci"}]}
//   old-name-search -> {"matches": [{"common", "id", "name", "oldName"}]}
//   subspecies-search -> {"matches": [{"common", "id", "matched", "name", "subspecies",
//                        "trinomial"}]}
// Without a taxonomy: 200 {"error": "taxonomy not loaded"} beside the empty list; a failed
// store call: 500 {"error": text}; a query too short for its route: 200 with an empty list.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Taxa by scientific, rank or common name (limit 20, at most 100), completed with species
/// found through their subspecies when `forms=1`. Errors as in the file comment.
Result<Response> handle_taxonomy_search(ServerState& state, const Request& request);
/// Species by a common name in any language and by a subspecies name (limit 12, at most 50; a
/// query under 3 characters finds nothing). Errors as in the file comment.
Result<Response> handle_taxonomy_alias_search(ServerState& state, const Request& request);
/// Species by a former scientific name (limit 20, at most 100; under 2 characters finds
/// nothing). Errors as in the file comment.
Result<Response> handle_taxonomy_old_name_search(ServerState& state, const Request& request);
/// Species by a subspecies trinomial, epithet or form name, named along the user's cascade
/// (limit 20, at most 100; under 2 characters finds nothing). Errors as in the file comment.
Result<Response> handle_taxonomy_subspecies_search(ServerState& state, const Request& request);

} // namespace server
