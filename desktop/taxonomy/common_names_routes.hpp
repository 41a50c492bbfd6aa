// The common-names routes: the common name of each of a batch of scientific names in a
// language cascade, with the user's choices applied.
//   GET  "/taxonomy/common-names" ?names=a,b&lang=fr&langs=fr,de&strict=1
//   POST "/taxonomy/common-names" body {"names": [..] (required), "lang"?, "langs"?: [..],
//                                       "strict"?: bool}; the body may also name regional forms
//   -> 200 {"former": {name: [other names]}, "index": {name: catalogue name},
//           "names": {name: common name}, "nameless": [names], "scientific": {name: current}}
//   -> 200 {"error": "taxonomy not loaded", "names": {}} | 500 {"error": text}
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Names in the query string. A failed common-name lookup answers 500 with its text; later
/// lookups that fail leave their part empty.
Result<Response> handle_taxonomy_common_names(ServerState& state, const Request& request);
/// Names in a JSON body, regional forms included. Failures as the GET route; a body without
/// `names` is refused with 422.
Result<Response> handle_taxonomy_common_names_post(ServerState& state, const Request& request);

} // namespace server
