// The insect re-gating: sending misnamed insect zones back to identification once per database,
// and following the detections sent back until the classifier backlog has named them again.
#pragma once

#include "desktop/models/regate_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;

/// The ids in decimal joined by "," (for an IN list of our own numbers).
std::string id_list(std::span<const std::int64_t> ids);

/// Once per database (setting "insect_reid_done"): clears the candidates of the zones boxed as
/// insects but named outside the insects and follows them under "insect". Returns how many
/// were sent back. The caller holds the writer lock on `conn`.
std::uint64_t reidentify_misnamed_insects(const ServerState& state, db::Connection& conn);

/// Follows `ids` under `kind`; photos without a readable thumbnail go to the unreadable set.
/// Returns the number of ids newly followed.
std::uint64_t track_regate(const ServerState& state, db::Connection& conn,
                    std::span<const std::int64_t> ids, std::string_view kind);

/// The progress object (JSON null when there is nothing to show); drops the followed detections
/// that will never be named.
nlohmann::json status(const ServerState& state, db::Connection& conn);

/// A copy of the followed ids; absent while no run is followed (or for a frame-only state).
std::optional<std::vector<std::int64_t>> tracked_ids(const ServerState& state);

} // namespace server
