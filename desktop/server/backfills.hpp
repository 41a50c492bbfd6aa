// Start-up backfills: one-off passes that bring stored data up to the current version, guarded
// by settings marks, and the confidence rescale that runs until it is done. The work of each
// pass belongs to its own subsystem.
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

/// The Red List rarity pass: mark "iucn_backfilled", written only when a taxonomy was open and
/// the photo list could be read, so that a start without taxonomy tries again at the next one.
/// Returns whether it ran.
bool run_iucn_backfill_task(const ServerState& state);

/// Runs slices of `slice(cursor, 2000)` until none remain or one fails, `pause` between them.
/// Returns the number of slices run.
std::size_t run_confidence_rescale_task(
    const std::function<Result<RescaleSlice>(std::int64_t cursor, std::size_t limit)>& slice,
    std::chrono::milliseconds pause);

/// The work of the place-naming pass: label a batch, count what is left, read places and
/// capture dates back from the catalogs. A failed call counts as 0.
struct PlaceNamingWork {
    std::function<Result<std::uint64_t>(std::size_t limit)> label_batch;
    std::function<Result<std::uint64_t>()> remaining;
    std::function<Result<std::uint64_t>()> lr_place_backfill;
    std::function<Result<std::uint64_t>()> lr_date_backfill;
};

/// One step of the place-naming pass: a batch of 2000, keeping GEO_CITY_TODO/DONE up to date
/// and `total` (the current run's count); an empty batch closes the run (log line, GEO_CITY_GEN
/// raised, counters back to 0). Returns the wait before the next step: 50 ms or 10 s.
std::chrono::milliseconds place_naming_step(const PlaceNamingWork& work, std::uint64_t& total);

/// The work of the geographic prior pass.
struct GeoPriorWork {
    /// The highest photo id (0 when the query fails).
    std::function<Result<std::int64_t>()> max_photo_id;
    /// Places photos in trips: every photo when `after` is empty, else those with a greater id.
    std::function<Result<std::uint64_t>(std::optional<std::int64_t> after)> apply_trips;
    /// Evaluates up to `limit` detections against the place of capture.
    std::function<Result<std::uint64_t>(std::size_t limit)> prior_tick;
};

/// What the geographic prior pass remembers between steps.
struct GeoPriorPass {
    std::optional<std::int64_t> last_seen_id;
    std::uint64_t total = 0;
};

/// One step of the geographic prior pass: trips for new photos, then a tick of 400. Returns the
/// wait: 60 s after a failed tick, 50 ms while detections remain, 20 s when idle.
std::chrono::milliseconds geo_prior_step(const GeoPriorWork& work, GeoPriorPass& pass);

/// One pass of the file-sync backlog (after its 30 s wait): logs how many photos caught up.
/// A failed pass counts as 0. Returns the count.
std::uint64_t file_sync_step(const std::function<Result<std::uint64_t>()>& run_backlog);

/// One slice of the geographic context pass.
struct ContextSlice {
    bool more = false;
    std::int64_t next = 0;
};

/// One step of the geographic context pass over `tick(100, cursor)`: the cursor moves on
/// success and stays on failure. Returns the wait: 100 ms while more remain, else 30 s.
std::chrono::milliseconds geo_context_step(
    const std::function<Result<ContextSlice>(std::size_t limit, std::int64_t cursor)>& tick,
    std::int64_t& cursor);

/// The one-off repairs of stored data, each step under its own writer hold and each committing
/// its changes with its marker: country names made canonical, the geographic repairs (when the
/// country index loaded), the thumbnail versions, then the current species names refreshed from
/// the taxonomy and installed. Shown as the background pass "startupRepairs" while it runs; ends
/// with the line "[wrenlo] start-up repairs finished in N ms". Never fails: a failed step stays
/// unmarked and runs again at the next start. Nothing for a frame-only state.
void run_startup_repairs(const ServerState& state);

/// Starts the start-up work on its own thread, after the listener: the start-up repairs, then
/// the eight start-up tasks in order, each on its own thread. Returns at once.
void spawn_startup_backfills(const ServerState& state);

} // namespace server
