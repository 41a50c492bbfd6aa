// Folder scans, up to the plan: the exclusions reconciled, the stored photos loaded and the
// source probed beside the walk, then the walk's identities and pairs, the plan and its check.
#include "desktop/sources/source_scan_run.hpp"

#include "core/applog/applog.hpp"
#include "core/config/program_folders.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/image_source/decode.hpp"
#include "core/platform/path_text.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/source_scan/trash_info.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/sources/source_exclusions.hpp"
#include "desktop/sources/source_exclusions_park.hpp"
#include "desktop/sources/source_scan_steps.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace server {
namespace {

// Guards `after_plan`, which one thread may set while a scan on another reads it.
std::mutex after_plan_mutex;
std::function<void()> after_plan; // test hook

/// The stored photos of the source, read chunk by chunk with the texts copied out of the engine's
/// cells (no materialised result of 100,000 rows).
Result<std::vector<source_scan::KnownFile>> scan_load_known(const ScanJob& job) {
    // Held until the function returns, because the statement and its chunks are read through this
    // connection.
    auto writer = job.app.db.writer.lock();
    // The order of the columns matters: the loop below reads them by position, `col[0]` to
    // `col[9]`. A column added here needs the array size changed as well.
    auto statement = writer->prepare(
        "SELECT lr_id, COALESCE(lr_path,''), COALESCE(file_mtime,0), COALESCE(file_size,0), "
        "COALESCE(file_ino,0), sidecar_sig, dop_sig, COALESCE(dxo_pending, FALSE), file_birth_ns, "
        "file_mount_top FROM images WHERE catalog = ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, job.catalog); !bound) return std::unexpected(bound.error());
    auto stream = db::execute_whole(*statement);
    if (!stream) return std::unexpected(stream.error());
    std::vector<source_scan::KnownFile> known;
    // The result was run whole, so its size is known: the list is sized once.
    if (const auto rows = stream->row_count()) known.reserve(*rows);
    for (;;) {
        auto chunk = stream->next();
        // An error midway gives up the whole list, since a partial one would hide stored photos
        // from the plan.
        if (!chunk) return std::unexpected(chunk.error());
        if (!*chunk) break;
        const db::Chunk& rows = **chunk;
        std::array<const db::ColumnView*, 10> col{};
        // The views belong to the current chunk, so they are fetched again for each one, and once
        // per chunk rather than per cell.
        for (std::size_t c = 0; c < col.size(); ++c) {
            auto view = rows.column(c);
            if (!view) return std::unexpected(view.error());
            col[c] = *view;
        }
        for (std::size_t r = 0; r < rows.rows(); ++r) {
            const auto id = col[0]->text(r);
            // Tested before the entry is added, so a row without an id leaves no blank photo in
            // the list.
            if (!id) continue;
            source_scan::KnownFile& file = known.emplace_back();
            file.lr_id = std::string(*id);
            file.path = std::string(col[1]->text(r).value_or(""));
            file.mtime = col[2]->int64(r).value_or(0);
            file.size = std::uint64_t(col[3]->int64(r).value_or(0));
            file.ino = std::uint64_t(col[4]->int64(r).value_or(0));
            // The signatures, birth time and top folder stay unset when null, so "not stored"
            // differs from a value. Modification time, size and inode read as 0 instead.
            if (const auto sig = col[5]->text(r)) file.sidecar_sig = std::string(*sig);
            if (const auto sig = col[6]->text(r)) file.dop_sig = std::string(*sig);
            file.dxo_pending = col[7]->boolean(r).value_or(false);
            file.birth_ns = col[8]->int64(r);
            if (const auto top = col[9]->text(r)) file.mount_top = std::string(*top);
        }
    }
    return known;
}

/// The stored photo with the fewest path components (first on a tie); nothing when none has a
/// path.
std::optional<std::filesystem::path>
scan_probe_sample(const std::vector<source_scan::KnownFile>& known) {
    // Counted on the texts: a path object per stored photo costs more than the probe itself.
    const source_scan::KnownFile* best = nullptr;
    std::size_t best_parts = 0;
    for (const source_scan::KnownFile& file : known) {
        if (file.path.empty()) continue;
        // Between /p/a/1.raf and /p/2.raf the second has fewer components and becomes the sample.
        const std::size_t parts = platform::path_element_count(file.path);
        if (best == nullptr || parts < best_parts) {
            best = &file;
            best_parts = parts;
        }
    }
    if (best == nullptr) return std::nullopt;
    return std::filesystem::path(best->path);
}

// Fills `out` with the photos, their index and the result of the source probe, or with the error
// alone. It may run on the loader thread, so `out` must not be read before that thread is joined.
void scan_fill_known(const ScanJob& job, ScanKnown& out) {
    auto loaded = scan_load_known(job);
    if (!loaded) {
        out.error = std::move(loaded.error());
        return;
    }
    // The list settles in `out` first, because the index is built from `out.files` and the local
    // one has been moved from.
    out.files = std::move(*loaded);
    out.index.emplace(out.files);
    out.problem = source_health::probe_source(job.root, scan_probe_sample(out.files));
}

/// "source_not_found" / "source_permission_denied" / "source_io_error" of a walk error.
std::string_view scan_root_code(const source_scan::UnreadablePath& error) {
    // `scan_walk` puts this code before the error's own text to make the reason of the refusal.
    if (!error.kind) return "source_io_error";
    if (*error.kind == std::errc::no_such_file_or_directory) return "source_not_found";
    if (*error.kind == std::errc::permission_denied) return "source_permission_denied";
    return "source_io_error";
}

/// Step 8: walks the source, progress on the page.
ScanTree scan_walk_tree(const ScanJob& job, const std::vector<std::string>& excluded) {
    AppState* app = &job.app;
    const auto walk_start = ScanClockNow::now();
    ScanTree out;
    out.walk = source_scan::walk_source_checked(
        job.root, excluded, config::never_walked_folders(app->thumbs_dir.parent_path()),
        [app](std::uint64_t entries, std::uint64_t photos) {
            // Called repeatedly during the walk. It changes just the text and the time under the
            // progress lock, leaving the other progress fields as they were.
            app->scan_progress.with([&](ScanProgress& progress) {
                progress.current =
                    fmt::format("{} files scanned · {} photos found", entries, photos);
                progress.updated_at = unix_seconds_now();
            });
        });
    out.walk_ms = scan_ms_since(walk_start);
    return out;
}

} // namespace

// Ends a scan that must not be applied: logs `line`, pauses the batch with `reason`, stops the
// progress display and tells the page. It does not stop the caller, which has to return by itself
// right after.
void scan_refuse(const ScanJob& job, std::string_view line, std::string_view reason) {
    scan_log(line);
    {
        std::lock_guard lock(job.app.work.batch_mutex);
        BatchState& batch = job.app.work.batch;
        // Another run may have taken over the batch; it must not be paused for this one's refusal.
        if (batch.run_id == job.generation) {
            batch.control = BatchControl::pause;
            batch.status = BatchStatus::paused;
            batch.halted = std::string(reason);
            batch.refused = true;
        }
    }
    job.app.scan_progress.with([](ScanProgress& progress) {
        progress.running = false;
        progress.updated_at = 0;
    });
    job.state.send_ui(DataChanged{});
}

// Applies the catalog's exclusions to the stored photos again and returns whether that worked.
// `excluded`, when given, is filled even after a failure, since the list is read separately.
bool scan_reconcile(const ScanJob& job, std::string_view line, std::vector<std::string>* excluded) {
    // Gate first, then writer, the same order as `scan_retire`.
    std::unique_lock gate(job.app.removal_gate);
    auto writer = job.app.db.writer.lock();
    auto done = reconcile(*writer, job.catalog);
    // `line` is a format text chosen by the caller, filled with the quoted source and the error
    // message. It is checked only at run time, and one that asks for a third argument throws.
    if (!done) applog::durable(fmt::format(fmt::runtime(line), job.quoted, done.error().message));
    // Read under the same hold of the writer, so no other write comes between the reconciling and
    // this list.
    if (excluded != nullptr) *excluded = excluded_dirs(*writer, job.catalog);
    return done.has_value();
}

// Walks the source on this thread while another loads the stored photos. Both are finished on
// return, so the caller may read `known` without a lock.
ScanTree scan_walk_beside_load(const ScanJob& job, ScanKnown& known,
                               const std::vector<std::string>& excluded) {
    // Declared outside the `try` so that it lives through the walk. A `jthread` joins when
    // destroyed, so even an exception from the walk cannot leave the loader writing to a `known`
    // that is gone.
    std::jthread loader;
    try {
        loader = std::jthread([&job, &known] { scan_fill_known(job, known); });
    } catch (const std::system_error&) {
        // When no thread can be started, the load runs here before the walk: slower, with the same
        // result. `loader` then holds no thread, hence the `joinable` test below.
        scan_fill_known(job, known);
    }
    ScanTree walked = scan_walk_tree(job, excluded);
    if (loader.joinable()) loader.join();
    return walked;
}

// Turns the raw walk into the file list the plan compares: refuses an unreadable root, reports
// unusable names, fills in the file identities, then folds RAW+JPEG pairs. An empty result means
// `scan_refuse` has already run.
std::optional<ScanWalk> scan_walk(const ScanJob& job, const source_scan::KnownIndex& known,
                                  ScanTree tree) {
    AppState* app = &job.app;
    const auto walk_start = ScanClockNow::now();
    source_scan::WalkOutcome& walk = tree.walk;
    // Going on without a readable root would make every stored photo look deleted.
    if (const source_scan::UnreadablePath* root_error = walk.root_error()) {
        const std::string reason =
            std::string(scan_root_code(*root_error)) + ": " + root_error->error;
        scan_refuse(job,
                    fmt::format("source scan {} REFUSÉ — racine illisible pendant le parcours ({})",
                                job.quoted, reason),
                    reason);
        return std::nullopt;
    }
    // A name that is not UTF-8 cannot be stored as a path: the photo is reported, not ingested.
    for (const source_scan::UnreadablePath& bad : walk.unreadable) {
        // Other unreadable paths are not reported here; they stay in the list for `scan_plan`,
        // which holds back retirements because of them.
        if (bad.error != source_scan::invalid_name_error) continue;
        // The readable form stands in for the name in the photo test and in the skip record, as
        // the raw bytes cannot be stored.
        const std::string shown = platform::lossy_utf8(bad.path);
        if (image_source::is_supported_photo(shown))
            record_skip_detail(job.state, job.catalog, shown, "read_error", "folder", shown,
                               bad.error);
    }

    // 10-11. Identities and RAW+JPEG pairs.
    ScanWalk out;
    // Works on the walk's own list, so it has to come before the files are moved out and paired
    // below.
    out.ids_read = source_scan::fill_file_ids(known, walk.files);
    std::string pairing;
    {
        auto writer = app->db.writer.lock();
        // Pairing is on unless another value than "1" is stored.
        pairing = database_migrations::get_setting(*writer, "folder_pair_raw_jpeg", "1");
    }
    out.files = std::move(walk.files);
    if (pairing == "1") {
        const std::size_t before = out.files.size();
        auto paired = source_scan::collapse_raw_jpeg_pairs(known, std::move(out.files));
        out.files = std::move(paired.first);
        out.partners = std::move(paired.second);
        // The difference is the number of files folded away: 10 files holding 2 pairs become 8,
        // and 2 are logged.
        if (out.files.size() < before)
            scan_log(fmt::format("source scan {}: {} RAW+JPEG pair file(s) set aside — one photo "
                                 "per pair ({} JPEG fallback(s))",
                                 job.quoted, before - out.files.size(), out.partners.size()));
    }
    out.unreadable = std::move(walk.unreadable);
    out.passed_over = std::move(walk.passed_over);
    // The walk was timed on its own, so its time is added to that of this function: 900 ms and 40
    // ms give 940.
    out.walk_ms = tree.walk_ms + scan_ms_since(walk_start);
    return out;
}

// Compares the stored photos with the walked files and returns the plan, or nothing once the scan
// has been refused. Retirements pass several filters here, and their order matters because the
// plausibility check judges what the earlier ones left.
std::optional<source_scan::ScanPlan> scan_plan(const ScanJob& job,
                                               const source_scan::KnownIndex& index,
                                               const ScanWalk& walked, bool full,
                                               std::uint64_t& diff_ms) {
    const std::vector<source_scan::KnownFile>& known = index.files();
    const auto diff_start = ScanClockNow::now();
    source_scan::ScanPlan plan = full ? source_scan::plan_rescan_full(index, walked.files)
                                      : source_scan::plan_scan(index, walked.files);
    // The number held back is kept because the plausibility check below takes it into account
    // along with the plan.
    const std::size_t held = source_scan::hold_unreadable_retires(plan, known, walked.unreadable);
    if (!walked.unreadable.empty())
        scan_log(fmt::format("source scan {}: {} path(s) unreadable during the walk (first: {}) "
                             "— {} retirement(s) held back",
                             job.quoted, walked.unreadable.size(), walked.unreadable.front().error,
                             held));
    // Covers the comparison and the holding back, not the matching or the trash reading that
    // follow.
    diff_ms = scan_ms_since(diff_start);
    scan_log(fmt::format("source scan {}: {} on disk (walk {}ms incl. {} file ids, diff {}ms) → "
                         "ingest={} move={} retire={} refresh={} unchanged={} adopt={}",
                         job.quoted, walked.files.size(), walked.walk_ms, walked.ids_read, diff_ms,
                         plan.ingest.size(), plan.moves.size(), plan.retire.size(),
                         plan.refresh.size(), plan.unchanged, plan.ino_backfill.size()));

    // May change the plan, so it runs before the plausibility check. The counts logged above date
    // from before it.
    scan_match_retired(job, index, full, plan);

    // 14. Plausibility: an unplugged or emptied disk must not wipe the source out. Photos
    // stored where no walk looks (the trash, the program's own folders) are no such sign.
    std::size_t out_of_walk =
        source_scan::retires_out_of_walk(plan, known, job.root, walked.passed_over);
    auto implausible = source_scan::implausible_retire(known.size(), held + out_of_walk,
                                                       walked.files.size(), plan);
    // The trash is read only when the first check fails, so an ordinary scan does not pay for it.
    if (implausible) {
        // Deleted in a file manager: the records of the trashes it uses (those inside the
        // source, the home trash, the trash at the top of each disk that lost photos) say where
        // their files came from, and their items whether the photos are there still.
        const source_scan::TrashOrigins trashed = source_scan::trashed_origins(
            walked.passed_over,
            {job.root, source_scan::retiring_folders(plan, known), config::home_trash_dir(),
             static_cast<unsigned>(::getuid())});
        if (trashed.skipped > 0)
            scan_log(fmt::format("source scan {}: {} trash record(s) not read, not a regular "
                                 "file or longer than {} bytes (first: {})",
                                 job.quoted, trashed.skipped, source_scan::trash_record_most,
                                 trashed.first_skipped));
        // Replaces the first count instead of adding to it, and the plan is then judged again. A
        // large deletion that the trash accounts for can pass this way; a loss it does not explain
        // is still refused.
        out_of_walk = source_scan::retires_out_of_walk(plan, known, job.root, walked.passed_over,
                                                       trashed.items);
        implausible = source_scan::implausible_retire(known.size(), held + out_of_walk,
                                                      walked.files.size(), plan);
    }
    // Logged after the possible second count, so the line shows the final number.
    if (out_of_walk > 0)
        scan_log(fmt::format("source scan {}: {} photo(s) in a trash or in a folder of Wrenlo's "
                             "own leave the source",
                             job.quoted, out_of_walk));
    if (implausible) {
        std::string reason;
        // A loss of 80 out of 100 known photos reads "source_mass_loss: 80/100", and a vanished
        // source of 100 reads "source_vanished: 100". With a third kind in the variant, `std::get`
        // would throw here.
        if (const auto* loss = std::get_if<source_scan::MassLoss>(&*implausible))
            reason = fmt::format("source_mass_loss: {}/{}", loss->lost, loss->known);
        else
            reason = fmt::format("source_vanished: {}",
                                 std::get<source_scan::SourceVanished>(*implausible).known);
        // The refusal drops the whole plan, so moves, refreshes and new files are not applied
        // either.
        scan_refuse(job,
                    fmt::format("source scan {} REFUSÉ — plan invraisemblable ({}) ; {} retraits "
                                "non appliqués",
                                job.quoted, reason, plan.retire.size()),
                    reason);
        return std::nullopt;
    }
    // A disk away inside the source (its mount point an empty folder): its photos are not
    // known to be gone, so they stay until it is back.
    if (const std::size_t away = source_scan::hold_absent_mount_retires(plan, known); away > 0)
        scan_log(fmt::format("source scan {}: {} photo(s) on a disk that is not mounted — "
                             "retirement(s) held back",
                             job.quoted, away));
    return plan;
}

// Takes photos in excluded folders off the retired and held lists. The walk does not enter those
// folders, so their files look missing without having been deleted.
void scan_hold_excluded(const ScanJob& job, const std::vector<source_scan::KnownFile>& known,
                        const std::vector<std::string>& excluded, source_scan::ScanPlan& plan) {
    // The plan's lists hold ids alone, so each photo's folder is worked out from its stored path.
    std::map<std::string, std::string> dir_of;
    for (const source_scan::KnownFile& file : known)
        dir_of[file.lr_id] = source_scan::rel_dir_of(job.root, file.path);
    const auto not_excluded = [&](const std::string& id) {
        // An id that is not among the known photos stays on its list, unlike in
        // `scan_apply_scope`, where an unknown id is dropped.
        const auto it = dir_of.find(id);
        return it == dir_of.end() || !source_scan::is_excluded_dir(it->second, excluded);
    };
    scan_keep(plan.retire, not_excluded);
    scan_keep(plan.held_away, not_excluded);
}

void scan_after_plan_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(after_plan_mutex);
        // Copied under the lock and called outside it, so the hook may itself call
        // `set_after_plan_hook` without a deadlock.
        hook = after_plan;
    }
    if (hook) hook();
}

// Replaces the earlier hook; an empty function turns it off. A scan that has already copied the
// old one still runs it.
void set_after_plan_hook(std::function<void()> hook) {
    std::lock_guard lock(after_plan_mutex);
    after_plan = std::move(hook);
}

} // namespace server
