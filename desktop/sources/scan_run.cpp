// Folder and independent-file scan workers.
#include "desktop/sources/scan_run.hpp"

#include "core/common/contained.hpp"
#include "core/source_scan/walk.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/ingest/contained_photo_work.hpp"
#include "desktop/ingest/ingest_one.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/independent_catalog.hpp"
#include "desktop/sources/source_exclusions.hpp"

#include <algorithm>
#include <thread>

namespace server {
namespace {

// Turns a planned list of files into stored photos with a pool of threads sharing one run object.
// Each worker passes the batch gate, claims the next index, ingests that file, tallies a skip if
// there was one, then raises the done count and reports it. Atomics split the list, while the
// batch sits behind `work.batch_mutex` and is written only if its run id still matches. The run
// must be filled before the threads start and must outlive them, which the join in
// `run_scan_threads` ensures.
constexpr auto kScanPausePoll = std::chrono::milliseconds(300);
// Shared by all runs of the process and not reset here, so a reader must compare it with an
// earlier value.
std::atomic<std::uint64_t> pause_waits{0};
constexpr auto kExclusionRefresh = std::chrono::seconds(3);

// The lock covers both the refresh and the lookup: one worker rereads the folders while the others
// wait, and no one sees `dirs` half replaced.
bool scan_item_excluded(FolderScanRun& run, AppState& app, const source_scan::IngestItem& item) {
    std::lock_guard lock(run.exclusions.mutex);
    const auto now = run.clock();
    // Strictly more than the interval: with a read at 10 s, a check at 13 s still uses the cached
    // folders and one at 14 s reads them again.
    if (now - run.exclusions.refreshed > kExclusionRefresh) {
        auto reader = app.db.read_pool.lock();
        run.exclusions.dirs = excluded_dirs(reader.conn(), run.catalog);
        run.exclusions.refreshed = now;
    }
    return source_scan::is_excluded_dir(item.rel_dir, run.exclusions.dirs);
}

void scan_report_progress(AppState& app, std::uint64_t batch_id, std::uint64_t index,
                          std::uint64_t total, const std::string& path) {
    app.processing_progress.with([&](ProcessingProgress& progress) {
        progress.index = index;
        progress.total = total;
        progress.current = path;
        progress.at = unix_seconds_now();
    });
    std::lock_guard lock(app.work.batch_mutex);
    // A worker may finish its last file after another batch has taken over; the id check keeps its
    // count out of that batch.
    if (app.work.batch.run_id == batch_id) app.work.batch.done = index;
}

/// Counts a skipped item in the run and in the batch's `skipped`.
void scan_note_skip(AppState& app, std::uint64_t batch_id, SkipTally& skips,
                    std::string_view reason) {
    skips.add(reason);
    std::lock_guard lock(app.work.batch_mutex);
    if (app.work.batch.run_id == batch_id) ++app.work.batch.skipped;
}

/// One file's ingest, whatever it throws (an allocation that failed included) ending that file's
/// work alone: recorded as "too_large" when memory ran out, else as "decode_error".
template <class Ingest>
IngestOutcome contained_ingest(const ServerState& state, std::string_view catalog,
                               const source_scan::IngestItem& item, std::string_view kind,
                               Ingest ingest) {
    auto outcome = contained_photo_work(state, catalog, item.lr_id, kind, item.path, ingest);
    if (outcome) return std::move(*outcome);
    return IngestOutcome{std::string(failed_work_reason(outcome.error())), false};
}

/// The next item of the run once the batch may go on; null when the worker must stop.
template <class Run> const source_scan::IngestItem* scan_take_item(AppState& app, Run& run) {
    // The gate comes before the claim, so a paused or cancelled worker holds no item and none is
    // lost to it.
    if (!scan_batch_may_go_on(app, run.batch_id)) return nullptr;
    // Each index goes to one worker. The counter runs past the end: with 3 items and 2 workers,
    // the last two claims get 3 and 4, and both workers stop.
    const std::size_t index = run.next.fetch_add(1);
    if (index >= run.items.size()) return nullptr;
    return &run.items[index];
}

template <class Run, class Body> void run_scan_threads(Run& run, Body body) {
    // An empty list gives zero threads, and the call returns at once.
    const std::size_t count = std::min<std::size_t>(scan_workers(), run.items.size());
    // The threads join when this vector is destroyed, so the references to `run` they hold stay
    // valid until the last one ends.
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        // A failure outside one file's work ends this worker alone; the others go on.
        threads.emplace_back([&run, body] { (void)common::contained([&] { body(run); }); });
}

} // namespace

bool scan_batch_may_go_on(AppState& app, std::uint64_t run_id) {
    for (;;) {
        BatchControl control;
        {
            // The lock ends before the sleep below; otherwise a paused run would block whoever
            // sets the control back to run.
            std::lock_guard lock(app.work.batch_mutex);
            if (app.work.batch.run_id != run_id) return false;
            control = app.work.batch.control;
        }
        if (control == BatchControl::run) return true;
        // Any control other than run or pause ends the worker, at its next claim and not in the
        // middle of a file.
        if (control != BatchControl::pause) return false;
        pause_waits.fetch_add(1);
        std::this_thread::sleep_for(kScanPausePoll);
    }
}

std::uint64_t scan_pause_waits() {
    return pause_waits.load();
}

void checkpoint_and_idle_progress(AppState& app) {
    {
        // The scope releases the writer before the progress record is touched, so the two are not
        // held together.
        auto guard = app.db.writer.lock();
        (void)guard.conn().execute("CHECKPOINT");
    }
    app.processing_progress.with([](ProcessingProgress& progress) {
        progress.at = 0;
        progress.server_run = false;
    });
}

void folder_scan_worker(FolderScanRun& run) {
    AppState* app = run.state.app();
    if (app == nullptr) return;
    while (const source_scan::IngestItem* next = scan_take_item(*app, run)) {
        const source_scan::IngestItem& item = *next;
        if (!scan_item_excluded(run, *app, item)) {
            const IngestOutcome outcome =
                contained_ingest(run.state, run.catalog, item, "folder", [&] {
                    // Both attempts run inside one contained call, so an exception from the first
                    // one ends the file's work without trying the companion.
                    IngestOutcome first =
                        ingest_one(run.state, run.catalog, run.session_id, item, "folder",
                                   run.breaker, &run.elsewhere, run.source_row);
                    // Only an undecodable RAW falls back to its JPEG. The JPEG's outcome then
                    // replaces the first, so the file counts as skipped only if the JPEG was
                    // skipped too.
                    if (first.undecodable)
                        if (auto companion = run.companions.find(item.path);
                            companion != run.companions.end())
                            return ingest_one(run.state, run.catalog, run.session_id,
                                              source_scan::companion_ingest(companion->second),
                                              "folder", run.breaker, &run.elsewhere,
                                              run.source_row);
                    return first;
                });
            if (outcome.skipped) scan_note_skip(*app, run.batch_id, run.skips, *outcome.skipped);
        }
        // `fetch_add` returns the value before the addition. With a base of 40 and 10 items, the
        // third file to finish gives d = 3 and reports 43 of 50.
        const std::uint64_t d = run.done.fetch_add(1) + 1;
        scan_report_progress(*app, run.batch_id, run.base_count + d,
                             run.base_count + run.items.size(), item.path);
    }
}

void independent_scan_worker(IndependentScanRun& run) {
    AppState* app = run.state.app();
    if (app == nullptr) return;
    while (const source_scan::IngestItem* next = scan_take_item(*app, run)) {
        const source_scan::IngestItem& item = *next;
        const IngestOutcome outcome =
            contained_ingest(run.state, kIndependentCatalog, item, "independent", [&] {
                return ingest_one(run.state, kIndependentCatalog, run.session_id, item,
                                  "independent", run.breaker);
            });
        if (outcome.skipped) scan_note_skip(*app, run.batch_id, run.skips, *outcome.skipped);
        bool stored = false;
        std::optional<bool> has_box;
        {
            // One hold of the writer covers both queries, so the photo and its boxes are read from
            // the same state.
            auto guard = app->db.writer.lock();
            auto row = guard.conn().execute("SELECT id FROM images WHERE lr_id = ?", {item.lr_id});
            if (row && row->row_count() > 0) {
                stored = true;
                auto boxes =
                    guard.conn().execute("SELECT COUNT(*) > 0 FROM detections WHERE image_id = ?",
                                         {row->get_int64(0, 0)});
                if (boxes && boxes->row_count() > 0) has_box = boxes->get_bool(0, 0);
            }
        }
        if (stored) {
            // `exchange` returns the old value, so only the first worker with a stored photo
            // creates the catalog; a run that stores nothing never does.
            if (!run.catalog_created.exchange(true)) ensure_independent_catalog(run.state);
            if (has_box != true)
                record_skip_detail(run.state, kIndependentCatalog, item.lr_id, "no_detection",
                                   "independent", item.path, std::nullopt);
        }
        const std::uint64_t d = run.done.fetch_add(1) + 1;
        scan_report_progress(*app, run.batch_id, d, run.items.size(), item.path);
    }
}

void run_folder_workers(FolderScanRun& run) {
    run_scan_threads(run, folder_scan_worker);
}

void run_independent_workers(IndependentScanRun& run) {
    run_scan_threads(run, independent_scan_worker);
}

} // namespace server
