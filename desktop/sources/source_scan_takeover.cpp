// Folder scans, the take-over: loose files that now lie inside the folder join it with their
// identifier and analysis instead of being ingested again.
#include "desktop/sources/source_scan_steps.hpp"

#include "desktop/ingest/refresh_known_photo.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/independent_ingest.hpp"
#include "desktop/sources/scan_finish.hpp"
#include "desktop/sources/scan_log.hpp"

#include <fmt/format.h>

#include <map>

namespace server {

// Compares each planned new file with the loose photos by exact path and, on a match, hands the
// stored row to this job's catalog under its old identifier. Files that do not match, or whose
// update fails, stay in `plan.ingest` in their order. A match whose size or time differs is queued
// and re-read after the loop. This runs after the restore, which can still add to `plan.ingest`,
// and before the ingest takes that list.
void scan_take_loose(const ScanJob& job, source_scan::ScanPlan& plan) {
    std::map<std::string, source_scan::KnownFile> loose;
    {
        auto writer = job.app.db.writer.lock();
        loose = independent_rows_by_path(*writer);
    }
    if (loose.empty()) return;
    std::vector<source_scan::RefreshItem> reread;
    std::uint64_t taken = 0;
    std::vector<source_scan::IngestItem> still_new;
    for (source_scan::IngestItem& item : plan.ingest) {
        const auto found = loose.find(item.path);
        if (found == loose.end()) {
            still_new.push_back(std::move(item));
            continue;
        }
        const source_scan::KnownFile& stored = found->second;
        bool moved_over = false;
        {
            // An empty mount point is bound as null, so that COALESCE keeps the stored one. The
            // hold ends with this block, since the branch for unchanged files locks the writer
            // again.
            auto writer = job.app.db.writer.lock();
            moved_over = writer
                             ->execute("UPDATE images SET catalog = ?, rel_dir = ?, "
                                       "file_ino = ?, file_birth_ns = ?, file_mount_top = "
                                       "COALESCE(?, file_mount_top) WHERE lr_id = ?",
                                       {job.catalog, item.rel_dir, item.ino, item.birth_ns,
                                        item.mount_top.empty() ? db::Param(nullptr)
                                                               : db::Param(item.mount_top),
                                        stored.lr_id})
                             .has_value();
        }
        if (!moved_over) {
            still_new.push_back(std::move(item));
            continue;
        }
        ++taken;
        // Both must agree: equal times with sizes of 100 and 120 bytes lead to a re-read.
        if (item.mtime == stored.mtime && item.size == stored.size) {
            auto writer = job.app.db.writer.lock();
            (void)writer->execute("UPDATE images SET file_mtime = ?, file_size = ? WHERE lr_id = ?",
                                  {item.mtime, item.size, stored.lr_id});
        } else {
            source_scan::RefreshItem refresh;
            refresh.lr_id = stored.lr_id;
            refresh.path = item.path;
            refresh.rel_dir = item.rel_dir;
            refresh.mtime = item.mtime;
            refresh.size = item.size;
            refresh.ino = item.ino;
            refresh.birth_ns = item.birth_ns;
            refresh.sidecar_sig = stored.sidecar_sig.value_or("");
            refresh.dop_sig = dop_sig_now(item.path);
            // Set without comparing signatures: a differing time or size is enough to count the
            // content as changed.
            refresh.content_changed = true;
            refresh.dop_changed = true;
            reread.push_back(std::move(refresh));
        }
    }
    // Replaced only after the loop, which walks `plan.ingest` and leaves moved-from entries in it.
    // Files taken over are absent from the new list, so they are not ingested a second time.
    plan.ingest = std::move(still_new);
    for (const source_scan::RefreshItem& item : reread)
        (void)refresh_known_photo_with(job.state, item, false);
    if (taken > 0)
        scan_log(fmt::format("source scan {}: {} fichier(s) déposé(s) repris par le dossier "
                             "(dont {} relu(s))",
                             job.quoted, taken, reread.size()));
}

} // namespace server
