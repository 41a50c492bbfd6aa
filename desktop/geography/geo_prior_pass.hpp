// The geographic ranking of stored species candidates: detections whose `candidates_geo` is
// missing (or holds a photo-vote or context verdict) get their candidates re-ranked around the
// place of their photo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

class ServerState;

/// What one pass changed: the detections updated and their photos' `lr_id`s (each once, in the
/// order of their first update).
struct GeoPassResult {
    std::uint64_t updated = 0;
    std::vector<std::string> lr_ids;
};

/// One page of at most `limit` stale detections (all of them for the largest value), of the
/// photos `lr_ids` when given (an empty list matches nothing), re-ranked and stored in one
/// transaction. Returns after the first page that changed something or when no stale detection
/// is left. Nothing (a refusal) when the pass does not run: `geo_prior_enabled` is not "1", no
/// taxonomy is open, the geographic database is not attached, the taxonomy went away during
/// the call, or the state is frame-only. Read and write failures give (0, []) as stated for
/// each step; never fails otherwise.
std::optional<GeoPassResult>
geo_prior_pass_for(const ServerState& state, std::uint64_t limit,
                   const std::optional<std::vector<std::string>>& lr_ids);

} // namespace server
