// Folder scans, the plan applied: kept to the selected folders, then its moves, identity
// back-fills, retirements and refreshes written.
#include "desktop/sources/source_scan_steps.hpp"

#include "core/applog/applog.hpp"
#include "core/database/retired_photos.hpp"
#include "core/db/appender.hpp"
#include "core/local_scope/local_scope.hpp"
#include "desktop/ingest/refresh_known_photo.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/sources/retired_clock.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace server {
namespace {

/// Deletes the thumbnail and display files of each photo; failures are ignored.
void scan_delete_thumbs(AppState& app, const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
        delete_photo_thumbs(app.thumbs_dir, id);
}

} // namespace

// Narrows the plan in place to the folders parsed from `scope`; when none parses, the plan stays
// whole. New, refreshed and restored items are judged by the folder they carry, retirements by the
// folder stored with the photo.
void scan_apply_scope(const ScanJob& job, const std::vector<std::string>& scope,
                      source_scan::ScanPlan& plan) {
    const std::vector<local_scope::DirSel> dirs = local_scope::parse_dirs(scope);
    if (dirs.empty()) return;
    // Retirements are bare ids, so their folders are read from the table first. If the query fails
    // the map stays empty, every retirement then counts as outside the selection, and nothing is
    // retired.
    std::map<std::string, std::string> stored_dir;
    {
        auto writer = job.app.db.writer.lock();
        if (auto rows = writer->execute(
                "SELECT lr_id, COALESCE(rel_dir,'') FROM images WHERE catalog = ?", {job.catalog}))
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto id = rows->get_text(r, 0);
                auto dir = rows->get_text(r, 1);
                if (id && dir) stored_dir[*id] = *dir;
            }
    }
    // Sizes before filtering, for the "kept/before" pairs of the log line.
    const std::size_t ingest_before = plan.ingest.size();
    const std::size_t retire_before = plan.retire.size();
    const std::size_t refresh_before = plan.refresh.size();
    scan_keep(plan.ingest,
              [&](const auto& item) { return local_scope::dir_selected(item.rel_dir, dirs); });
    // An id without a stored row counts as not selected, so it is left out rather than retired. A
    // null folder was read as empty text and is judged as such.
    const auto stored_selected = [&](const std::string& id) {
        const auto it = stored_dir.find(id);
        return it != stored_dir.end() && local_scope::dir_selected(it->second, dirs);
    };
    // Not retired, but a new file of their bytes inside the selection may be one of them;
    // the held ones stay held for the same reason.
    for (const std::string& id : plan.retire)
        if (!stored_selected(id)) plan.left_out.push_back(id);
    // Has to follow the loop above, which needs the ids dropped here. With A and B to retire and
    // only A's folder selected, B goes to `left_out` and `retire` becomes A alone.
    scan_keep(plan.retire, stored_selected);
    scan_keep(plan.refresh,
              [&](const auto& item) { return local_scope::dir_selected(item.rel_dir, dirs); });
    scan_keep(plan.restore,
              [&](const auto& item) { return local_scope::dir_selected(item.rel_dir, dirs); });
    scan_log(fmt::format("source scan {}: sélection de {} dossier(s) → ingest {}/{}, retire "
                         "{}/{}, refresh {}/{}",
                         job.quoted, dirs.size(), plan.ingest.size(), ingest_before,
                         plan.retire.size(), retire_before, plan.refresh.size(), refresh_before));
}

// Writes moves and renames row by row, then all identity back-fills together. A photo keeps its
// `lr_id`, so only its path, folder and file facts change. A failed move is ignored and leaves
// that row as it was.
void scan_apply_moves(const ScanJob& job, const source_scan::ScanPlan& plan) {
    if (!plan.moves.empty() || !plan.renamed.empty()) {
        auto writer = job.app.db.writer.lock();
        // Both lists take the same update. An empty top folder is bound as null so that COALESCE
        // keeps the stored one; empty text would overwrite it.
        for (const auto* moves : {&plan.moves, &plan.renamed})
            for (const source_scan::MoveItem& move : *moves)
                (void)writer->execute(
                    "UPDATE images SET lr_path = ?, rel_dir = ?, file_mtime = ?, "
                    "file_size = ?, file_ino = ?, file_birth_ns = ?, file_mount_top = "
                    "COALESCE(?, file_mount_top) WHERE lr_id = ?",
                    {move.path, move.rel_dir, move.mtime, move.size, move.ino, move.birth_ns,
                     move.mount_top.empty() ? db::Param(nullptr) : db::Param(move.mount_top),
                     move.lr_id});
    }
    if (!plan.ino_backfill.empty()) {
        // Every photo at the first scan that reads birth times or top folders: one statement
        // for all.
        std::vector<std::vector<db::Param>> rows;
        rows.reserve(plan.ino_backfill.size());
        // The cells follow the column order of the temporary table below: id, inode, birth time,
        // top folder. A missing top folder is null here too, for the same COALESCE.
        for (const source_scan::IdentityBackfill& b : plan.ino_backfill)
            rows.push_back({b.lr_id, b.ino, b.birth_ns,
                            b.mount_top.empty() ? db::Param(nullptr) : db::Param(b.mount_top)});
        auto writer = job.app.db.writer.lock();
        // The rows are loaded into the temporary table and joined on `lr_id`. A failure is only
        // logged, and the scan goes on without these identities.
        if (auto done = db::update_from_temp(
                *writer, "scan_identities",
                "CREATE OR REPLACE TEMP TABLE scan_identities (lr_id TEXT, ino BIGINT, "
                "birth_ns BIGINT, mount_top TEXT)",
                rows,
                "UPDATE images SET file_ino = b.ino, file_birth_ns = b.birth_ns, file_mount_top "
                "= COALESCE(b.mount_top, images.file_mount_top) FROM scan_identities b WHERE "
                "images.lr_id = b.lr_id");
            !done)
            scan_log(fmt::format("source scan {}: file identities not stored: {}", job.quoted,
                                 done.error().message));
    }
}

// Keeps the retired photos aside, removes their rows, then deletes their thumbnails, in that
// order. Failures end in a line on stderr; the caller is not told.
void scan_retire(const ScanJob& job, const source_scan::ScanPlan& plan) {
    if (plan.retire.empty()) return;
    // Starts as a success and takes the error of whichever step fails. When the removal fails
    // after the keeping worked, the kept copies are dropped again, so a photo is not both stored
    // and kept aside.
    Result<Removed> removed = Removed{};
    {
        // The gate is taken before the writer, as in `scan_reconcile`; opposite orders could
        // deadlock the two.
        std::unique_lock gate(job.app.removal_gate);
        auto writer = job.app.db.writer.lock();
        // Kept aside first: a photo whose file comes back gets its work back.
        if (auto kept = database::keep_retired(*writer, plan.retire, retired_clock_now()); !kept)
            removed = std::unexpected(kept.error());
        else if (removed = remove_images_by_lr_ids(*writer, plan.retire); !removed)
            database::unkeep_retired(*writer, plan.retire);
    }
    // Both locks are released by now, so deleting files does not hold up other users of the
    // database.
    if (removed) {
        std::fprintf(stderr, "[wrenlo] source scan %s retired %llu images, %llu detections\n",
                     job.quoted.c_str(), static_cast<unsigned long long>(removed->photos),
                     static_cast<unsigned long long>(removed->detections));
        // Thumbnails go only with their photos: a failed removal keeps both.
        scan_delete_thumbs(job.app, plan.retire);
    } else {
        std::fprintf(stderr, "[wrenlo] source scan %s retire error: %s\n", job.quoted.c_str(),
                     applog::escape_control(removed.error().message).c_str());
    }
}

// Refreshes the photos of `plan.refresh` one at a time and returns how many were analysed again. A
// cancel ends the loop early, and the count then covers the photos done so far.
std::uint64_t scan_refresh(const ScanJob& job, const source_scan::ScanPlan& plan) {
    std::uint64_t reanalysed = 0;
    if (plan.refresh.empty()) return reanalysed;
    AppState* app = &job.app;
    // The total includes the new files still to be ingested, so one progress bar spans both
    // phases. With 3 refreshes and 7 new files it runs to 10, and this loop fills the first 3.
    const std::uint64_t total = plan.refresh.size() + plan.ingest.size();
    {
        std::lock_guard lock(app->work.batch_mutex);
        // The shared batch may belong to another run by now, whose counters must not be
        // overwritten.
        if (app->work.batch.run_id == job.generation) {
            app->work.batch.total = total;
            app->work.batch.done = 0;
        }
    }
    std::uint64_t handled = 0;
    std::uint64_t refreshed = 0;
    for (const source_scan::RefreshItem& item : plan.refresh) {
        {
            std::lock_guard lock(app->work.batch_mutex);
            // Looked at between photos, so a cancel lets the current one finish. The lock is
            // released before the refresh, which would otherwise block the page's controls.
            if (app->work.batch.control == BatchControl::cancel) break;
        }
        app->scan_progress.set(ScanProgress{true, handled, total, item.path, unix_seconds_now()});
        const RefreshOutcome outcome = refresh_known_photo_with(job.state, item, false);
        // Everything but `NotDone` counts as refreshed, and `Reanalysed` is a part of that. Of 5
        // photos with one not done and two analysed again, the log gives 4/5 and 2, while
        // `handled` reaches 5.
        if (outcome != RefreshOutcome::NotDone) ++refreshed;
        if (outcome == RefreshOutcome::Reanalysed) ++reanalysed;
        ++handled;
        std::lock_guard lock(app->work.batch_mutex);
        if (app->work.batch.run_id == job.generation) app->work.batch.done = handled;
    }
    scan_log(fmt::format("source scan {}: {}/{} photos relues au même identifiant, dont {} "
                         "ré-analysées (pixels changés)",
                         job.quoted, refreshed, plan.refresh.size(), reanalysed));
    return reanalysed;
}

} // namespace server
