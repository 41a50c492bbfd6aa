// The diagnostics snapshot: one JSON object describing the running back-end for a support
// request, gathered without ever waiting on a busy lock and within a fixed time bound.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// What the system step reads off the machine (files and programs).
struct SystemFacts {
    std::vector<std::string> lr_crash_reports;     ///< summaries as JSON text, newest first
    std::vector<std::string> wrenlo_crash_reports; ///< the same for this application
    std::vector<std::string> recent_panics;
    std::optional<std::string> os_version;
    std::optional<std::vector<std::string>> gpu_names;
};

/// Reads the system facts of this machine (crash reports, the log's panic lines, the operating
/// system and its display adapters). Blocks: call it on a blocking thread. Never fails.
SystemFacts read_system_facts();

/// The bounds of one collection and its system step (tests shorten and replace them).
struct DiagnosticsLimits {
    /// Every wait ends by this long after the start.
    std::chrono::milliseconds overall{8'000};
    /// Each of the two steps is waited for at most this long.
    std::chrono::milliseconds step{5'000};
    /// The system step; `read_system_facts` when empty.
    std::function<SystemFacts()> system_step;
    /// Called on a step's thread when that step ends, late or not (tests wait for abandoned
    /// steps through it).
    std::function<void()> step_ended;
    /// Called with each step's name ("database", "system") and how long after the start its
    /// wait was set to end (tests check the bounds without timing the run).
    std::function<void(const char*, std::chrono::milliseconds)> waits_until;
};

/// The snapshot and, in the order they were skipped, the names of the sections that could not
/// be read (a busy lock, a late or failed step); the snapshot holds the same list as "partial".
struct DiagnosticsResult {
    std::string snapshot; ///< compact JSON, every object's keys in byte order
    std::vector<std::string> partial;
};

/// Collects one snapshot: state read only with try-locks (a busy one is named in the partial
/// list), the database step (catalog summary, photos waiting for species identification, under
/// the shared side of the read semaphore) and the system step each on a thread of its own,
/// waited for at most `limits.step` and never past `limits.overall`; a late step is abandoned
/// and its result dropped. Writes one "[diagnostics] db reads" line to the log. Never fails; a
/// frame-only state gives "{}" and no names.
DiagnosticsResult collect_diagnostics_bounded(const ServerState& state,
                                              const DiagnosticsLimits& limits = {});

/// `WRENLO_INGEST_INFLIGHT` as the snapshot reports it: an optional "+" and decimal digits that
/// fit 64 bits; 16 when unset or anything else (0 stays 0).
std::uint64_t ingest_permits_cap(const std::optional<std::string>& value);

/// GET /debug/diagnostics -> 200 with the snapshot object; 503 for a frame-only state.
Result<Response> get_debug_diagnostics(ServerState& state, const Request& request);

} // namespace server
