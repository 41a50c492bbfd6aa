// Folder scans, the end: the new files ingested on worker threads under one "folder_scan"
// session, the exclusions reconciled again, the summary row written and the batch finished.
#include "desktop/sources/source_scan_run.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/retired_clock.hpp"
#include "desktop/sources/scan_finish.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/sources/source_scan_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace server {
namespace {

/// The counts of a `folder_scan_summary` row.
struct ScanSummaryCounts {
    std::uint64_t ingested, moved, retired, unchanged, photos, walk_ms, diff_ms, ingest_ms;
};

/// The summary row of `catalog`, inserted or replaced (`scanned_at` now); `updated` is set with
/// it when given and left untouched otherwise.
Result<db::QueryResult> scan_summary_upsert(db::Connection& conn, std::string_view catalog,
                                            const ScanSummaryCounts& c,
                                            std::optional<std::uint64_t> updated = std::nullopt) {
    std::vector<db::Param> params{catalog,  c.ingested, c.moved,   c.retired,   c.unchanged,
                                  c.photos, c.walk_ms,  c.diff_ms, c.ingest_ms, unix_seconds_now()};
    if (updated) params.emplace_back(*updated);
    return conn.execute(
        std::string(
            "INSERT INTO folder_scan_summary (catalog, ingested, moved, retired, unchanged, "
            "photos, walk_ms, diff_ms, ingest_ms, scanned_at") +
            (updated ? ", updated) VALUES (?,?,?,?,?,?,?,?,?,?,?)"
                     : ") VALUES (?,?,?,?,?,?,?,?,?,?)") +
            " ON CONFLICT (catalog) DO UPDATE SET ingested=excluded.ingested, "
            "moved=excluded.moved, retired=excluded.retired, unchanged=excluded.unchanged, "
            "photos=excluded.photos, walk_ms=excluded.walk_ms, diff_ms=excluded.diff_ms, "
            "ingest_ms=excluded.ingest_ms, scanned_at=excluded.scanned_at" +
            (updated ? ", updated=excluded.updated" : ""),
        params);
}

Result<db::QueryResult> scan_summary_set_updated(db::Connection& conn, std::string_view catalog,
                                                 std::uint64_t updated) {
    return conn.execute("UPDATE folder_scan_summary SET updated = ? WHERE catalog = ?",
                        {updated, catalog});
}

/// The summary row with its re-analysed count, in one statement: the engine runs it once and it
/// commits once (each commit costs a log write); an error is ignored, as with the two writers
/// alone.
void scan_write_summary(const ScanJob& job, const IngestPhase& phase, std::uint64_t ingested) {
    const ScanSummaryCounts c{
        ingested,     phase.moved,   phase.retired, phase.unchanged,
        phase.photos, phase.walk_ms, phase.diff_ms, scan_ms_since(phase.ingest_clock)};
    auto writer = job.app.db.writer.lock();
    (void)scan_summary_upsert(*writer, job.catalog, c, phase.reanalysed);
}

} // namespace

void scan_ingest_phase(const ScanJob& job, IngestPhase phase) {
    const std::uint64_t n = phase.ingest.size();
    if (n == 0) {
        scan_write_summary(job, phase, 0);
        finish_source_batch(job.state, job.generation);
        job.state.send_ui(DataChanged{});
        return;
    }
    std::optional<std::int64_t> session;
    {
        auto writer = job.app.db.writer.lock();
        auto inserted = writer->execute("INSERT INTO sessions (catalog, source, image_count) "
                                        "VALUES (?, 'folder_scan', 0)",
                                        {job.catalog});
        if (inserted) {
            auto id = writer->query("SELECT MAX(id) FROM sessions");
            if (id && id->row_count() > 0) session = id->get_int64(0, 0);
        }
    }
    const std::uint64_t total = phase.refreshes + n;
    std::uint64_t processed = 0;
    std::uint64_t workers = 0;
    std::string outcome;
    if (session) {
        job.app.scan_progress.set(
            ScanProgress{true, phase.refreshes, total, std::nullopt, unix_seconds_now()});
        {
            std::lock_guard lock(job.app.work.batch_mutex);
            if (job.app.work.batch.run_id == job.generation) {
                job.app.work.batch.total = total;
                job.app.work.batch.done = phase.refreshes;
            }
        }
        workers = std::min<std::uint64_t>(n, scan_workers());
        FolderScanRun run{job.state,
                          job.generation,
                          std::move(phase.ingest),
                          phase.refreshes,
                          job.catalog,
                          *session,
                          {}};
        run.companions = std::move(phase.partners);
        run.elsewhere = photos_elsewhere(job.state, job.catalog, retired_clock_now());
        add_held_photos(job.state, job.catalog, phase.held_away, run.elsewhere);
        add_left_out_photos(job.state, job.catalog, job.root, phase.left_out, run.elsewhere);
        run.source_row = source::SourceKind::folder;
        run.exclusions.dirs = phase.excluded;
        run.exclusions.refreshed = std::chrono::steady_clock::now();
        run_folder_workers(run);
        processed = run.done.load();
        const std::uint64_t skipped = run.skips.total();
        outcome = ingested_line(processed > skipped ? processed - skipped : 0, run.skips);
        scan_reconcile(job, "source scan {}: exclusions not reconciled at the end ({})");
        // New files that were all stored photos come back by their bytes leave the session
        // empty: no import to list or remove.
        {
            auto writer = job.app.db.writer.lock();
            (void)writer->execute(
                "DELETE FROM sessions WHERE id = ? AND id NOT IN (SELECT session_id FROM images "
                "WHERE session_id IS NOT NULL) AND id NOT IN (SELECT session_id FROM "
                "parked_images WHERE session_id IS NOT NULL) AND id NOT IN (SELECT session_id "
                "FROM detections WHERE session_id IS NOT NULL)",
                {*session});
        }
    } else {
        // Without its own session the photos would land in whichever session is newest.
        applog::durable(fmt::format("source scan {}: session 'folder_scan' not created — {} "
                                    "new file(s) left for the next scan",
                                    job.quoted, n));
    }
    scan_write_summary(job, phase, session ? n : 0);
    // Logged before the batch reads as finished, so whoever sees it done finds the line.
    if (session)
        scan_log(fmt::format("source scan {} complete: {} ({} photos in {}ms, {} workers)",
                             job.quoted, outcome, n, scan_ms_since(phase.ingest_clock), workers));
    finish_source_batch(job.state, job.generation);
    job.state.send_ui(DataChanged{});
}

void upsert_folder_scan_summary(const ServerState& state, std::string_view catalog,
                                std::uint64_t ingested, std::uint64_t moved, std::uint64_t retired,
                                std::uint64_t unchanged, std::uint64_t photos,
                                std::uint64_t walk_ms, std::uint64_t diff_ms,
                                std::uint64_t ingest_ms) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto writer = app->db.writer.lock();
    (void)scan_summary_upsert(
        *writer, catalog,
        {ingested, moved, retired, unchanged, photos, walk_ms, diff_ms, ingest_ms});
}

void set_folder_scan_updated(const ServerState& state, std::string_view catalog,
                             std::uint64_t updated) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto writer = app->db.writer.lock();
    (void)scan_summary_set_updated(*writer, catalog, updated);
}

} // namespace server
