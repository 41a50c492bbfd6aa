// Parking keyword and field writes that Lightroom did not confirm in the pending keyword
// backlog (the sync banner), in delivery order, with live marks for the ops of the same photos
// that reached Lightroom live after them.
#pragma once

#include "desktop/lightroom/pending_action.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// A keyword op that reached, or is about to reach, Lightroom live.
struct LiveOp {
    std::string lr_id;
    /// "write", "remove" or "rewrite".
    std::string op;
    /// Empty for a rewrite.
    std::vector<std::string> keywords;
    std::uint64_t seq = 0;
};

/// The sequence number of an action still queued (not delivered yet).
inline constexpr std::uint64_t kNotDeliveredSeq = std::numeric_limits<std::uint64_t>::max();

/// Parks `actions` (each with the ack id of its first send; 0 when unknown) as pending_keywords
/// rows in that order, and records live marks for the `live` ops and the queued keyword actions
/// of the same photos that come after a parked row. Blocks; the caller holds no lock.
void park_unconfirmed_keywords_ordered(const ServerState& state,
                                       std::vector<std::pair<PendingAction, std::uint64_t>> actions,
                                       std::vector<LiveOp> live);

/// The same without order information: rows follow the list order, no live ops.
void park_unconfirmed_keywords(const ServerState& state, std::vector<PendingAction> actions);

/// The "write" / "remove" / "rewrite" live op of a keyword action; nothing for other kinds.
std::optional<LiveOp> live_op_of(const PendingAction& action, std::uint64_t seq);

/// Parks every delivery in flight and every queued tracked action (they would be lost with the
/// process). Called once on the exit path, before the final checkpoint; waits at most
/// `writer_wait` for the writer. Returns how many actions were parked.
std::size_t park_all_undelivered(const ServerState& state, std::chrono::milliseconds writer_wait);

} // namespace server
