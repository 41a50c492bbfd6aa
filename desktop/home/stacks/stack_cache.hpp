// The cached stack index: kept until the data generation, the gap, the detector floor or a
// Lightroom catalog file changes; a fresh index at the user's gap starts the species alignment.
#pragma once

#include "desktop/home/stacks/stack_index.hpp"
#include "desktop/rt/sync.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;
} // namespace server

namespace server::stacks {

/// The last computed index and the key it was computed for.
struct StackCache {
    /// The message of the last logged compute failure; cleared by a successful compute.
    rt::Locked<std::optional<std::string>> last_failure;
    /// (key, index): "<data generation>|<gap>|<floor>|<Lightroom fingerprint>".
    rt::Locked<std::optional<std::pair<std::string, std::shared_ptr<const StackIndex>>>> current;
    /// Set while an alignment pass started from here runs.
    std::atomic<bool> aligning{false};
    /// Alignment passes started so far.
    std::atomic<std::uint64_t> alignments_started{0};

    /// True (and the message kept) when `message` differs from the last logged failure.
    bool note_failure(std::string_view message);
};

/// Writes `message` to the application log. Never fails.
void log_failure(std::string_view message);

/// The cache key of `gap_ms` now. Never fails.
std::string cache_key(ServerState& state, db::Connection& conn, std::int64_t gap_ms);

/// The index for `gap_ms`: the cached one when its key still holds, else a fresh compute
/// (stored in the cache); null when it cannot be computed (the failure is logged, durably once
/// per distinct message). A fresh index at the user's gap starts one background alignment.
/// Blocking.
std::shared_ptr<const StackIndex> current_for_gap(ServerState& state, db::Connection& conn,
                                                  std::int64_t gap_ms);

/// `current_for_gap` at the user's gap while stacks are on; null while they are off.
std::shared_ptr<const StackIndex> current(ServerState& state, db::Connection& conn);

} // namespace server::stacks
