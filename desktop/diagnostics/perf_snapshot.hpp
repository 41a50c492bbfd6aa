// The performance snapshot: the batch's progress and every pipeline metric's aggregates written
// to the performance log, every five minutes while a batch works and on request.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/server/request.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace server {

class ServerState;
enum class BatchStatus : std::uint8_t;

/// The batch facts a snapshot reports, copied out under the batch lock.
struct PerfSnapshotBatch {
    std::string kind;
    BatchStatus status{};
    std::string halted; ///< empty when not halted
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t master_reads = 0;
    std::uint64_t icloud_fetches = 0;
};

/// The snapshot text: the "PERF SNAPSHOT batch=… status=… halted=… done=d/t rate=… eta_min=…
/// master_reads=… icloud_fetches=…" line, then "  <key> count= mean= p50= p95= max=" per metric
/// with samples, keys in byte order; lines joined by line feeds, none at the end.
std::string perf_snapshot_text(const PerfSnapshotBatch& batch, const PerfMetrics& metrics,
                               std::chrono::steady_clock::time_point now);

/// Builds the snapshot at `now` (batch lock, then metrics lock, never both) and appends it to
/// the performance log through `applog::perf_write`. A frame-only state reports an idle batch. A
/// write failure is absorbed by the log writer.
void write_perf_snapshot(const ServerState& state, std::chrono::steady_clock::time_point now =
                                                       std::chrono::steady_clock::now());

/// One tick of the snapshot loop: writes a snapshot when the batch is running or paused.
/// Returns whether it wrote.
bool perf_snapshot_tick(const ServerState& state);

/// Seconds between two ticks of the snapshot loop.
inline constexpr std::chrono::seconds PERF_SNAPSHOT_PERIOD{300};

/// Starts the snapshot loop on a thread of its own (first tick at once, then every 300 s, for the
/// life of the process). Returns at once.
void spawn_perf_snapshot_loop(const ServerState& state);

/// POST "/debug/perf-snapshot": writes a snapshot at once, whatever the batch does; 200
/// {"ok":true}.
Result<Response> post_debug_perf_snapshot(ServerState& state, const Request& request);

} // namespace server
