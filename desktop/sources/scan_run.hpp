// The parallel stage of a folder scan and of an independent-file import: workers that share
// the planned list, report progress and obey the batch's pause and cancel.
#pragma once

#include "core/ingest_breaker/ingest_breaker.hpp"
#include "core/source/source_kind.hpp"
#include "core/source_scan/plan.hpp"
#include "desktop/ingest/returning_photo.hpp"
#include "desktop/ingest/skip_tally.hpp"
#include "desktop/server/server_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// The name under which loose files are stored.
inline constexpr std::string_view kIndependentCatalog = "__independent_files__";

/// Clock of the exclusion refresh (steady); tests inject their own.
using ScanClock = std::function<std::chrono::steady_clock::time_point()>;

/// The source's excluded folders as last read, and when.
struct ExclusionCache {
    std::mutex mutex;
    std::chrono::steady_clock::time_point refreshed{};
    std::vector<std::string> dirs;
};

/// Shared by the workers of one folder run. The scan fills it before the workers start.
struct FolderScanRun {
    ServerState state;
    std::uint64_t batch_id = 0; ///< the batch's run id; workers stop when it changes
    std::vector<source_scan::IngestItem> items;
    std::uint64_t base_count = 0; ///< items accounted for before this stage
    std::string catalog;
    std::int64_t session_id = 0;
    ingest_breaker::IngestBreaker breaker;
    /// Seeded by the scan with the source's excluded folders and the time of that read.
    ExclusionCache exclusions;
    /// RAW path -> the JPEG set aside for it, ingested when the RAW does not decode.
    source_scan::PairCompanions companions;
    /// The other folder sources' photos a new file may be (moved here from there).
    PhotosElsewhere elsewhere;
    /// When set, each photo is stored only while the source has its `catalogs` row of this kind.
    std::optional<source::SourceKind> source_row;
    ScanClock clock = [] { return std::chrono::steady_clock::now(); };

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> done{0};
    SkipTally skips; ///< items passed over, also added to the batch's `skipped`
};

/// Shared by the workers of one independent-file run.
struct IndependentScanRun {
    ServerState state;
    std::uint64_t batch_id = 0;
    std::vector<source_scan::IngestItem> items;
    std::int64_t session_id = 0;
    ingest_breaker::IngestBreaker breaker;

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> catalog_created{false};
    SkipTally skips; ///< items passed over, also added to the batch's `skipped`
};

struct AppState;

/// Waits in 300 ms steps while the batch is paused; false when a worker must stop (cancel, or the
/// batch is no longer `run_id`'s). Takes the batch lock only to read.
bool scan_batch_may_go_on(AppState& app, std::uint64_t run_id);
/// How many 300 ms steps paused runs have waited at that gate in this process: a run seen
/// waiting there takes no photo until the batch runs again (tests wait on it). Never fails.
std::uint64_t scan_pause_waits();

/// The common start of a scan batch's end: CHECKPOINT under the writer (errors ignored), then
/// the progress record's time 0 and its server-run flag off.
void checkpoint_and_idle_progress(AppState& app);

/// One folder worker's body: takes items until the list ends, the batch is cancelled or
/// replaced; skips items in excluded folders (refreshed at most every 3 s) but counts them.
void folder_scan_worker(FolderScanRun& run);

/// One independent-file worker's body; records "no_detection" for stored photos without a box.
void independent_scan_worker(IndependentScanRun& run);

/// Starts the smaller of `scan_workers()` and the number of items as folder workers and waits
/// for all of them.
void run_folder_workers(FolderScanRun& run);

/// The same for independent files.
void run_independent_workers(IndependentScanRun& run);

} // namespace server
