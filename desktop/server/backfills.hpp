// Start-up backfills: one-off passes that bring stored data up to the current version, guarded
// by settings marks, and the confidence rescale that runs until it is done. The work of each
// pass belongs to its own subsystem; a pass whose work is not built is skipped with a log line.
#pragma once

#include "desktop/server/server_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace server {

/// Place-naming progress, read by the plug-in's heartbeat; written only by the naming pass.
extern std::atomic<std::uint64_t> GEO_CITY_TODO;
extern std::atomic<std::uint64_t> GEO_CITY_DONE;
extern std::atomic<std::uint64_t> GEO_CITY_GEN;

/// Photos and detections updated by a backfill.
struct BackfillCounts {
    std::uint64_t photos = 0;
    std::uint64_t detections = 0;
};

/// One slice of the confidence rescale: whether more remain and where to go on.
struct RescaleSlice {
    bool more = false;
    std::int64_t next = 0;
};

/// A one-off backfill guarded by the settings mark `mark`: skipped when the mark reads "1";
/// otherwise runs `work` and, only when it succeeded, writes the mark and (for a photo count
/// above 0) the standard-error line made from `line_format` ("{}" photos, "{}" detections).
/// Returns whether the work ran. Never fails: settings failures leave the mark unwritten.
bool run_marked_backfill(const ServerState& state, std::string_view mark,
                         const std::function<Result<BackfillCounts>()>& work,
                         std::string_view line_format);

/// The validated-taxonomy backfill: mark "validated_taxonomy_backfilled_v2", written only when
/// `work` succeeds; the log line names the regrouped detections. Returns whether it ran.
bool run_validated_taxonomy_backfill_task(const ServerState& state,
                                          const std::function<Result<std::uint64_t>()>& work);

/// Runs slices of `slice(cursor, 2000)` until none remain or one fails, `pause` between them.
/// Returns the number of slices run.
std::size_t run_confidence_rescale_task(
    const std::function<Result<RescaleSlice>(std::int64_t cursor, std::size_t limit)>& slice,
    std::chrono::milliseconds pause);

/// Starts the eight start-up tasks in order, each on its own thread; those whose work is not
/// built yet are skipped with one log line each. Returns at once.
void spawn_startup_backfills(const ServerState& state);

} // namespace server
