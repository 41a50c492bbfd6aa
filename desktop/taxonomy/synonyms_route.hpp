// GET "/taxonomy/synonyms" ?name=<species label>
//   -> 200 {"common": name | null, "synonyms": [other common names]}, also without a taxonomy
//   (null and []); a query without `name` is refused with 400.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The species' common name in the user's first name language and the other names a species
/// keyword carries. Failed lookups give null and []; never an error status.
Result<Response> handle_taxonomy_synonyms(ServerState& state, const Request& request);

} // namespace server
