// Folder scans, the photos kept aside: aged out at the start, matched against the new files in
// the plan, brought back before the retirements.
#include "desktop/sources/source_scan_steps.hpp"

#include "core/applog/applog.hpp"
#include "core/database/pending_thumbnails.hpp"
#include "core/database/retired_photos.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/source_scan/retired_match.hpp"
#include "desktop/ingest/returning_photo.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/restore_seam.hpp"
#include "desktop/sources/retired_clock.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace server {

namespace fs = std::filesystem;

// Carries photos kept aside through one scan, from expiry to return, with the clock in seconds
// that the purge is given. Control goes from the purge, before the folder is walked, to the
// matching, which moves entries of `plan.ingest` into `plan.restore`, and then to the restore,
// which reads that list. The restore can put entries back into `plan.ingest`, so it has to run
// before the loose-file step and the ingest consume that list. The writer is held in short scopes
// here, and the batch counts are changed only under this job's generation.
std::int64_t retired_clock_now() {
    if (retired_clock_for_tests) return retired_clock_for_tests();
    // Wall-clock time, because a steady clock's values mean nothing to a later run; whole seconds,
    // the rest cut off, so 1,999 ms after the epoch gives 1.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void scan_purge_retired(const ScanJob& job) {
    Result<std::uint64_t> purged = std::uint64_t{0};
    {
        // The gate comes first and the writer second; code taking the two in the opposite order
        // could deadlock with this. Both are released at the end of the block, before anything is
        // logged.
        std::unique_lock gate(job.app.removal_gate);
        auto writer = job.app.db.writer.lock();
        purged = database::purge_retired(*writer, job.catalog, retired_clock_now());
    }
    // A failed purge does not stop the scan: it is logged and the steps after it run as usual.
    if (!purged)
        applog::durable(fmt::format("source scan {}: kept-aside photos not aged out ({})",
                                    job.quoted, purged.error().message));
    else if (*purged > 0)
        scan_log(fmt::format("source scan {}: {} photo(s) kept aside for 30 days dropped",
                             job.quoted, *purged));
}

void scan_match_retired(const ScanJob& job, const source_scan::KnownIndex& index, bool full,
                        source_scan::ScanPlan& plan) {
    if (plan.ingest.empty()) return;
    std::vector<database::RetiredRow> rows;
    {
        auto writer = job.app.db.writer.lock();
        rows = database::retired_rows(*writer, job.catalog);
    }
    if (rows.empty()) return;
    std::vector<source_scan::RetiredFile> retired;
    retired.reserve(rows.size());
    // The strings are moved out, so `rows` must not be read after this loop.
    for (database::RetiredRow& row : rows)
        retired.push_back({std::move(row.lr_id), std::move(row.path), row.mtime, row.size, row.ino,
                           row.birth_ns});
    if (!full) {
        plan.restore = source_scan::take_returning(plan.ingest, retired);
    } else {
        // A full rescan ingests every file: only those without a stored identifier are new.
        std::unordered_set<std::string_view> stored;
        // The set holds views, not copies: the index's files must outlive it and keep their
        // identifiers unchanged.
        for (const source_scan::KnownFile& file : index.files()) stored.insert(file.lr_id);
        std::vector<source_scan::IngestItem> fresh;
        std::vector<source_scan::IngestItem> kept;
        for (source_scan::IngestItem& item : plan.ingest)
            (stored.contains(item.lr_id) ? kept : fresh).push_back(std::move(item));
        plan.restore = source_scan::take_returning(fresh, retired);
        // With A stored, B and C new, and B returning, `kept` is [A], `fresh` goes from [B, C] to
        // [C], and the plan ends with [A, C] to ingest and B to restore. Files with a stored
        // identifier thus come first, whatever the order before.
        kept.insert(kept.end(), std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
        plan.ingest = std::move(kept);
    }
    if (!plan.restore.empty())
        scan_log(fmt::format("source scan {}: {} photo(s) kept aside found again", job.quoted,
                             plan.restore.size()));
}

namespace {

/// The returning photos counted in the batch and the progress record as they come back.
void scan_restore_progress(const ScanJob& job, std::size_t handled, std::size_t total) {
    job.app.scan_progress.set(ScanProgress{true, handled, total, std::nullopt, unix_seconds_now()});
    std::lock_guard lock(job.app.work.batch_mutex);
    // Checked under the same lock as the writes, so a job whose batch has been replaced leaves the
    // newer batch's counts alone.
    if (job.app.work.batch.run_id == job.generation) {
        job.app.work.batch.total = total;
        job.app.work.batch.done = handled;
    }
}

/// Thumbnails an earlier scan's photos brought back are still owed (that scan stopped before
/// making them): made now, unless one was written since.
void scan_owed_thumbnails(const ScanJob& job) {
    std::vector<database::OwedThumbnail> owed;
    {
        db::ReadGuard reader = job.app.db.read_pool.lock();
        owed = database::owed_thumbnails(*reader, job.catalog);
    }
    if (owed.empty()) return;
    std::vector<std::string> settled;
    // The predicate also collects what it erases. An entry without a path, or whose thumbnail
    // exists, goes to `settled`; an error from `exists` counts as no thumbnail, so that photo
    // stays owed. Three owed, one without a path and one with its thumbnail present, give two
    // settled and one to make.
    std::erase_if(owed, [&](const database::OwedThumbnail& photo) {
        std::error_code ec;
        const bool has_one =
            photo.path.empty() ||
            fs::exists(thumb_path_for(job.app.thumbs_dir, lrcat::safe_lr_id(photo.lr_id), false), ec);
        if (has_one) settled.push_back(photo.lr_id);
        return has_one;
    });
    if (!settled.empty()) {
        auto writer = job.app.db.writer.lock();
        (void)database::settle_thumbnails(*writer, {}, settled, 0);
    }
    const std::size_t made = make_owed_thumbnails(job.state, owed, scan_workers());
    scan_log(fmt::format("source scan {}: {}/{} thumbnail(s) of photos brought back made",
                         job.quoted, made, owed.size()));
}

} // namespace

void scan_restore(const ScanJob& job, bool full, source_scan::ScanPlan& plan) {
    // Comes before the empty check, so that debts of an earlier scan are dealt with even when no
    // photo returns in this one.
    scan_owed_thumbnails(job);
    if (plan.restore.empty()) return;
    std::vector<database::ReturnedFile> files;
    files.reserve(plan.restore.size());
    for (const source_scan::MoveItem& item : plan.restore)
        files.push_back({item.lr_id, item.path, item.rel_dir, item.mtime, item.size, item.ino,
                         std::nullopt, item.birth_ns, item.mount_top});
    const std::size_t total = files.size();
    scan_restore_progress(job, 0, total);
    const std::vector<std::string> back =
        bring_back_retired(job.state, job.catalog, files,
                           [&](std::size_t handled) {
                               scan_restore_progress(job, handled, total);
                               if (restore_run_done_for_tests) restore_run_done_for_tests();
                           });
    // Views into `back`, which has to stay alive and unchanged while the loop below looks
    // identifiers up.
    const std::unordered_set<std::string_view> came_back(back.begin(), back.end());
    std::vector<database::OwedThumbnail> owed;
    for (const source_scan::MoveItem& item : plan.restore) {
        if (!came_back.contains(item.lr_id)) {
            // Its copy could not come back: the file is a new photo after all.
            plan.ingest.push_back({source_scan::new_folder_lr_id(item.rel_dir, item.path, item.ino,
                                                                 item.mtime, item.size),
                                   item.path, item.rel_dir, item.mtime, item.size, item.ino,
                                   item.birth_ns, item.mount_top});
            continue;
        }
        // Of 5 returning photos with 4 brought back, a quick scan owes 4 thumbnails and ingests 1
        // file; a full rescan ingests all 5 and owes none.
        if (full)
            plan.ingest.push_back({item.lr_id, item.path, item.rel_dir, item.mtime, item.size,
                                   item.ino, item.birth_ns, item.mount_top});
        else
            owed.push_back({item.lr_id, item.path});
    }
    // A full rescan reads them again as it reads every photo, thumbnails with them.
    const bool stopped =
        restore_stops_before_thumbnails_for_tests && restore_stops_before_thumbnails_for_tests();
    const std::size_t thumbs = stopped ? 0 : make_owed_thumbnails(job.state, owed, scan_workers());
    scan_log(fmt::format("source scan {}: {}/{} photo(s) kept aside brought back ({} thumbnail(s) "
                         "made again)",
                         job.quoted, back.size(), plan.restore.size(), thumbs));
}

} // namespace server
