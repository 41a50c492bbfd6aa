// GET "/taxonomy/marine" ?names=<name,name,...> and POST "/taxonomy/marine" {"names": [text]}
//   -> 200 {"marine": {scientific name: is marine}}: only the names that are species of the
//   taxonomy (exact name), each once. GET trims the pieces and drops empty ones; POST takes the
//   list as sent. Without a taxonomy: 200 {"error": "taxonomy not loaded", "marine": {}}; a
//   failed query: 500 {"error": text}; a body without a "names" list of texts: 422.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The marine flags of the comma-separated names. Errors as in the file comment.
Result<Response> handle_taxonomy_marine(ServerState& state, const Request& request);
/// The marine flags of the names of the JSON body. Errors as in the file comment.
Result<Response> handle_taxonomy_marine_post(ServerState& state, const Request& request);

} // namespace server
