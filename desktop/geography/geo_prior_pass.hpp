// The geographic ranking of stored species candidates: detections whose `candidates_geo` is
// missing (or holds a photo-vote or context verdict) get their candidates re-ranked around the
// place of their photo.
#pragma once

#include "core/geo_prior/place.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// The limit of one background page of the pass.
inline constexpr std::uint64_t kGeoPriorPage = 400;

/// Called with the chunk's number under the taxonomy lock before each chunk of 8 rows is ranked.
inline std::function<void(std::size_t)> geo_prior_chunk_for_tests;

/// Whether the pass ran (false: refused) and how many detections it updated.
struct GeoPriorRun {
    bool ran = false;
    std::uint64_t updated = 0;
    friend bool operator==(const GeoPriorRun&, const GeoPriorRun&) = default;
};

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

/// True when the setting `geo_prior_enabled` reads exactly "1" (absent counts as "1"); false
/// for any other value or when it cannot be read.
bool geo_prior_enabled(db::Connection& conn);

/// One pass over all photos with `limit`; when photos changed, the page receives
/// "wrenlo://geo-verdicts" with their `lr_id`s. A refusal gives {false, 0}.
GeoPriorRun run_geo_prior_backfill(const ServerState& state, std::uint64_t limit);

/// The background tick: `run_geo_prior_backfill`, then the "geoPrior" entry of the background
/// passes: begun with the updated count plus the remaining stale detections of photos with both
/// coordinates (a failed count counts 0) on the first productive tick, advanced on every
/// productive tick, removed by a tick that updated nothing or was refused.
GeoPriorRun geo_prior_tick(const ServerState& state, std::uint64_t limit);

/// The place the geographic prior uses for the photo `lr_id` (its point, else its country with
/// the country index and the built-in cities); nothing without such a photo, when the read
/// fails, when the photo has no usable place or for a frame-only state.
std::optional<geo_prior::Place> place_of_image(const ServerState& state, std::string_view lr_id);

} // namespace server
