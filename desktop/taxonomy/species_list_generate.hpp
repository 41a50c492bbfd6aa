// POST "/species-lists/generate" {"area": {"south","west","north","east"}, "offline"?: bool}
//   -> 200 {"gbifSpecies": n, "proposals": [Proposal], "source": "gbif", "truncated": bool,
//           "unmatched": n} from GBIF's occurrence facet, or
//   -> 200 {"gbifError": text|null, "proposals": [Proposal], "source": "local"} from the range
//      maps when "offline" is true or GBIF failed (its text in "gbifError");
//   400 "area out of range" | "empty or inverted area"; 503 "taxonomy not loaded" or the text of
//   a failed GBIF mapping query; 500 the text of a failed range query.
// Proposal: {"nodeId","scientificName","class"|null,"records","identifiable"}.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The proposed species of a map area. Errors as in the file comment.
Result<Response> handle_species_list_generate(ServerState& state, const Request& request);

} // namespace server
