// The burst stacks of the library as the stack routes and batch work read them, and the slot
// that holds the last index. Computing the index belongs to the stacks subsystem; until it
// fills the slot, no index is available and callers go on without stacks.
#pragma once

#include "desktop/rt/sync.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;
} // namespace server

namespace server::stacks {

/// One burst stack: its photos in frame order.
struct Stack {
    std::vector<std::string> members;
};

/// The stacks of the whole library at one gap; read-only once built.
struct StackIndex {
    std::vector<Stack> stacks;
    /// Position in `stacks` of every member of every stack.
    std::unordered_map<std::string, std::size_t> by_lr_id;
    /// Counted detections of every photo that entered grouping.
    std::unordered_map<std::string, std::uint32_t> det_counts;

    /// The stack holding the photo; null when it is in none.
    const Stack* stack_of(std::string_view lr_id) const;
    /// The photo's counted detections; nothing for a photo outside the index.
    std::optional<std::uint32_t> det_count(std::string_view lr_id) const;
};

/// The last index and the gap (milliseconds) it was built for; empty until one is built.
struct StackCache {
    rt::Locked<std::optional<std::pair<std::int64_t, std::shared_ptr<const StackIndex>>>> current;
};

/// The index for `gap_ms`: the cached one when it was built for that gap; null when none is
/// available (nothing computes one in this build). Never fails.
std::shared_ptr<const StackIndex> current_for_gap(ServerState& state, db::Connection& conn,
                                                  std::int64_t gap_ms);

} // namespace server::stacks
