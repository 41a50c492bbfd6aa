// The insect catch-up once the insect index is present: releasing the boxes the insect gate
// held back, following them, and the counts the status answers read.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// Under one hold of the writer lock: clears `insect_gated` on every held-back box, follows
/// them under "insect", then runs the one-time re-identification of misnamed insect zones.
/// Returns the number of boxes released; absent when the release failed (or no database).
std::optional<std::uint64_t> free_gated_and_track(const ServerState& state);

/// Ids (ascending) of boxes the detector called insects, undecided by the user, at or above
/// `floor`, whose first candidate falls outside the insects. A failing query is returned.
Result<std::vector<std::int64_t>> misnamed_insect_zones(db::Connection& conn, float floor);

/// How many of `tracked` still exist without candidates; 0 for an empty list or a failure.
std::uint64_t insect_regate_remaining(db::Connection& conn, std::span<const std::int64_t> tracked);

/// Boxes held back by the insect gate at or above `floor`; 0 when the query fails.
std::uint64_t count_insect_gated(db::Connection& conn, float floor);

} // namespace server
