// The Red List rarity of every detection of listed photos, computed from the species of each
// detection and stored in `detections.iucn_rarity_score` when it changed.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

/// The shared taxonomy handle: the state's taxonomy and the lock that guards it.
struct TaxonomyHandle {
    std::mutex& mutex;
    const std::optional<taxonomy::TaxonomyDb>& taxonomy;
};

/// Reads every detection of `image_ids` (500 photos per statement) on `conn`, the writer's
/// connection held by the caller, works out each one's species and its rarity, and writes the
/// scores that changed (500 per statement). The taxonomy lock is taken only around the status
/// lookup (writer first, then taxonomy). Returns the number of detection rows read; 0 when
/// nothing was read, the read could not be prepared, no taxonomy is open or the status lookup
/// failed (nothing written then). A failed update chunk is logged to stderr and skipped.
std::size_t store_iucn_for_images(db::Connection& conn, const TaxonomyHandle& taxonomy,
                                  const std::vector<std::int64_t>& image_ids);

/// `store_iucn_for_images` for one photo.
std::size_t store_iucn_for_image(db::Connection& conn, const TaxonomyHandle& taxonomy,
                                 std::int64_t image_id);

/// The same scores of one photo written inside the caller's transaction: a statement that
/// fails is the error (it has aborted that transaction), never skipped. No taxonomy or a failed
/// status lookup writes nothing, as above, and is no error.
Result<void> store_iucn_for_image_in_transaction(db::Connection& conn,
                                                 const TaxonomyHandle& taxonomy,
                                                 std::int64_t image_id);

} // namespace server
