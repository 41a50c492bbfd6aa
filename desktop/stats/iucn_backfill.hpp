// The full rarity pass: the Red List rarity of every detection of the library, a chunk of
// photos at a time.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/backfills.hpp"

namespace server {

/// Runs the rarity store for every photo that has detections, 2,000 photos per writer hold in
/// grouped statements, so that other writes go on between two chunks (writer, then taxonomy).
/// Returns the photos of the chunks for which a detection was read and the detections read. Fails,
/// having written nothing, so that the pass is not taken for done: `unavailable` when no taxonomy
/// is open (or the state is not ready), `database` when the photo list cannot be read. Blocking.
Result<BackfillCounts> run_iucn_backfill(const ServerState& state);

} // namespace server
