// Context verdicts for photos without any place: the confidently identified animals of a photo
// re-propose the candidates of the others, stored in `candidates_geo` where it is still NULL.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server {
class ServerState;
} // namespace server

namespace server::geo_context {

/// One photo: its `images.id` and `lr_id`.
using PhotoRef = std::pair<std::int64_t, std::string>;

/// For each listed photo that has no place of its own and at least two detections that count
/// (not rejected, detector confidence absent or at least the current minimum), asks the
/// taxonomy for context verdicts and stores each one on a detection that is to review, not
/// manual and without a geographic verdict. Returns the number of detections updated; photos
/// whose reads or judgement fail are skipped, a failed update is not counted; 0 for a
/// frame-only state.
std::uint64_t context_for_images(const ServerState& state, const std::vector<PhotoRef>& photos);

/// `context_for_images` of the photos `lr_ids` when `geo_context_enabled` is "1" (the default);
/// 0 for an empty list, when switched off or when the photos cannot be read.
std::uint64_t refresh_context_for_photos(const ServerState& state,
                                         const std::vector<std::string>& lr_ids);

/// Sets `candidates_geo` to NULL on every detection whose verdict holds a "context" object.
/// Returns the number of detections cleared; nothing when the statement fails.
std::optional<std::size_t> context_clear(db::Connection& conn);

} // namespace server::geo_context
