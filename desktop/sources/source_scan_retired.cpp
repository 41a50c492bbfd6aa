// Folder scans, the photos kept aside: aged out at the start, matched against the new files in
// the plan, brought back before the retirements.
#include "desktop/sources/source_scan_steps.hpp"

#include "core/applog/applog.hpp"
#include "core/database/retired_photos.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/source_scan/retired_match.hpp"
#include "desktop/ingest/returning_photo.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/retired_clock.hpp"
#include "desktop/sources/scan_log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace server {

std::int64_t retired_clock_now() {
    if (retired_clock_for_tests) return retired_clock_for_tests();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void scan_purge_retired(const ScanJob& job) {
    Result<std::uint64_t> purged = std::uint64_t{0};
    {
        std::unique_lock gate(job.app.removal_gate);
        auto writer = job.app.db.writer.lock();
        purged = database::purge_retired(*writer, job.catalog, retired_clock_now());
    }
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
    for (database::RetiredRow& row : rows)
        retired.push_back({std::move(row.lr_id), std::move(row.path), row.mtime, row.size, row.ino,
                           row.birth_ns});
    if (!full) {
        plan.restore = source_scan::take_returning(plan.ingest, retired);
    } else {
        // A full rescan ingests every file: only those without a stored identifier are new.
        std::unordered_set<std::string_view> stored;
        for (const source_scan::KnownFile& file : index.files()) stored.insert(file.lr_id);
        std::vector<source_scan::IngestItem> fresh;
        std::vector<source_scan::IngestItem> kept;
        for (source_scan::IngestItem& item : plan.ingest)
            (stored.contains(item.lr_id) ? kept : fresh).push_back(std::move(item));
        plan.restore = source_scan::take_returning(fresh, retired);
        kept.insert(kept.end(), std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
        plan.ingest = std::move(kept);
    }
    if (!plan.restore.empty())
        scan_log(fmt::format("source scan {}: {} photo(s) kept aside found again", job.quoted,
                             plan.restore.size()));
}

void scan_restore(const ScanJob& job, bool full, source_scan::ScanPlan& plan) {
    if (plan.restore.empty()) return;
    std::vector<database::ReturnedFile> files;
    files.reserve(plan.restore.size());
    for (const source_scan::MoveItem& item : plan.restore)
        files.push_back({item.lr_id, item.path, item.rel_dir, item.mtime, item.size, item.ino,
                         std::nullopt, item.birth_ns});
    const std::vector<std::string> back = bring_back_retired(job.state, job.catalog, files);
    const std::unordered_set<std::string_view> came_back(back.begin(), back.end());
    std::size_t thumbs = 0;
    for (const source_scan::MoveItem& item : plan.restore) {
        if (!came_back.contains(item.lr_id)) {
            // Its copy could not come back: the file is a new photo after all.
            plan.ingest.push_back({source_scan::new_folder_lr_id(item.rel_dir, item.path,
                                                                 item.ino, item.mtime, item.size),
                                   item.path, item.rel_dir, item.mtime, item.size, item.ino,
                                   item.birth_ns});
            continue;
        }
        if (full) {
            plan.ingest.push_back(
                {item.lr_id, item.path, item.rel_dir, item.mtime, item.size, item.ino,
                 item.birth_ns});
        } else if (rebuild_thumb_from_file(job.state, item.lr_id, item.path)) {
            ++thumbs;
        }
    }
    scan_log(fmt::format("source scan {}: {}/{} photo(s) kept aside brought back ({} thumbnail(s) "
                         "made again)",
                         job.quoted, back.size(), plan.restore.size(), thumbs));
}

} // namespace server
