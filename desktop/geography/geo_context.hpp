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

/// One photo: its `images.id` and `lr_id`.
using PhotoRef = std::pair<std::int64_t, std::string>;

/// The limit of one background page (photos).
inline constexpr std::uint64_t kContextPage = 100;

/// What one backfill tick did: whether it worked through a page, and a count (the photos of the
/// page; the limit when switched off or when the sweep is done; 0 when the sweep just ended).
struct ContextTick {
    bool worked = false;
    std::uint64_t count = 0;
    friend bool operator==(const ContextTick&, const ContextTick&) = default;
};

/// True when the setting `geo_context_enabled` reads exactly "1" (absent counts as "1"); false
/// for any other value or when it cannot be read.
bool context_enabled(db::Connection& conn);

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

/// One page of the background sweep over photos without a place, `cursor` the last photo id
/// handled (0: a sweep starts, which first clears every context verdict). Does nothing when
/// switched off or when `geo_context_algo_version` already reads the current version. Takes up
/// to `limit` photos after the cursor with two or more detections that are not rejected, moves
/// the cursor and runs `context_for_images` on them; a page that finds none ends the sweep by
/// storing the version and setting the cursor to 0. A failed page read reports no work and
/// keeps the cursor.
ContextTick context_backfill_tick(const ServerState& state, std::uint64_t limit,
                                  std::int64_t& cursor);

/// Sets `candidates_geo` to NULL on every detection whose verdict holds a "context" object.
/// Returns the number of detections cleared; nothing when the statement fails.
std::optional<std::size_t> context_clear(db::Connection& conn);

} // namespace server
