// The write side of photo locations: one batch (set, clear or restore) in one transaction
// under the writer with each photo's previous state kept for undo, then what depends on a
// photo's place (verdict refresh, change journal, metadata write-back) and the edit's timing.
#pragma once

#include "desktop/geography/location_request.hpp"
#include "desktop/geography/location_snapshot.hpp"

#include "core/common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// The photos of `lr_ids` get one resolved location.
struct LocationSetBatch {
    std::vector<std::string> lr_ids;
    ResolvedLocation location;
};
/// The photos of `lr_ids` lose their location.
struct LocationClearBatch {
    std::vector<std::string> lr_ids;
};
/// Each pair's snapshot is written back on its photo.
struct LocationRestoreBatch {
    std::vector<LocationRestore> pairs;
};
using LocationBatch = std::variant<LocationSetBatch, LocationClearBatch, LocationRestoreBatch>;

/// One written photo with its state before the write.
struct WrittenLocation {
    std::string lr_id;
    std::int64_t image_id = 0;
    LocationSnapshot previous;
};

/// Writes `batch` on `conn` (the held writer): reads the previous states (photo keys bound, 500
/// per query), then in one transaction updates the found photos (a set makes them hand-set and
/// forgets trip and pre-trip place; a clear leaves a placed or free photo hand-set and frees a
/// hand-set one; a restore writes every column of its snapshot, a later pair for the same photo
/// winning) and resets their detections' `candidates_geo`. Photos that match no row are left
/// out; none found writes nothing and opens no transaction. Returns the written photos in batch
/// order, each once; on a failing read or statement the transaction is rolled back and the
/// statement's error (Errc::database) returned.
Result<std::vector<WrittenLocation>> write_locations(db::Connection& conn,
                                                     const LocationBatch& batch);

/// Every location edit: `write_locations` under the writer with "location_changed" journalled
/// in the same hold; then, when photos were written, their geographic verdicts refreshed on a
/// thread that is waited for (its failure ignored), the "stage=set_location_steps" timing line,
/// and their metadata write-back started without waiting. Returns the written photos or the
/// write's error (Errc::unavailable for a frame-only state).
Result<std::vector<WrittenLocation>> set_locations(const ServerState& state,
                                                   const LocationBatch& batch);

/// The timing line "stage=set_location lr_id=<label> ms=<ms>" of one edit; above 500 ms also
/// the log line "[location] slow write ..." with the latest set_location and route_metadata
/// step durations. Never fails.
void log_set_location(std::string_view label, double ms);

} // namespace server
