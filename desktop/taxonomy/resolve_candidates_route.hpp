// POST "/taxonomy/resolve-candidates" {"candidates": [{"catalogId": int, "confidence": number}],
//   "lrId"?: text, "lat"?: number, "lon"?: number, "breed"?: text}
//   -> 200 {"candidates": [ResolvedCandidate (+ "outside_list" with an active species list)],
//           "place": {"accuracyM": int|null, "lat", "lon", "ring"}|null,
//           "speciesList": {"count", "id", "name"}|null}.
// The place is the photo's ("lrId") or the posted point, only while `geo_prior_enabled` is "1".
// Without a taxonomy: 200 {"candidates": [], "error": "taxonomy not loaded"}; a failed
// resolution: 500 {"error": text}; a body that does not read: the frame's 400, 415 or 422.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The candidates of a detection as the identification panel shows them now. Errors as in the
/// file comment.
Result<Response> handle_taxonomy_resolve_candidates(ServerState& state, const Request& request);

} // namespace server
