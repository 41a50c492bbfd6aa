// Lowers DuckDB's worker threads while an analysis batch runs, so the detector and the species
// encoder keep the processors, and restores them when the batch is over.
#pragma once

#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace server {

/// The cap from WRENLO_ANALYSIS_DB_THREADS: a decimal number (optional "+"), else 2.
std::uint64_t db_threads_cap(std::optional<std::string_view> value);

/// One adjustment: the target is min(normal, cap) while an analysis runs (cap not 0), else
/// normal; "SET threads" runs only when the target differs from `current`. Returns the count
/// in force: the target on success, `current` when the statement failed or no database is set.
std::int64_t apply_db_threads(const ServerState& state, bool analysis_running, std::int64_t normal,
                              std::uint64_t cap, std::int64_t current);

/// Reads the cap and, unless it is 0, starts the once-a-second loop on its own thread. Without
/// database steps in the state it logs that the loop is skipped. Returns at once.
void spawn_db_threads_loop(const ServerState& state);

} // namespace server
