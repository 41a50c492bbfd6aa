// The folder-scan job: reconcile, load, probe, walk, plan, apply, take over loose files, then
// ingest the new files on worker threads and finish the batch.
#include "desktop/sources/source_scan_run.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/image_source/decode.hpp"
#include "core/local_scope/local_scope.hpp"
#include "core/platform/path_text.hpp"
#include "core/source_health/io_class.hpp"
#include "core/source_health/reachability.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/home/stacks/meta_rev.hpp"
#include "desktop/ingest/refresh_known_photo.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/apple_photos.hpp"
#include "desktop/sources/independent_ingest.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/sources/removal_progress.hpp"
#include "desktop/sources/scan_finish.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/sources/source_exclusions.hpp"
#include "desktop/sources/source_exclusions_park.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <type_traits>

namespace server {
namespace {

std::mutex after_plan_mutex;
std::function<void()> after_plan; // test hook

using ScanClockNow = std::chrono::steady_clock;

std::uint64_t scan_ms_since(ScanClockNow::time_point start) {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(ScanClockNow::now() - start).count());
}

/// One running job: what every step needs.
struct ScanJob {
    const ServerState& state;
    AppState& app;
    const std::string& catalog;
    const std::string& root;
    std::uint64_t generation = 0;
    std::string quoted; ///< the catalog as it appears in log lines
};

/// Pauses the batch (while it is still this job's) with `reason`, sets the progress idle and
/// tells the page; nothing is applied and nothing is dispatched.
void scan_refuse(const ScanJob& job, std::string_view line, std::string_view reason) {
    scan_log(line);
    {
        std::lock_guard lock(job.app.work.batch_mutex);
        BatchState& batch = job.app.work.batch;
        if (batch.run_id == job.generation) {
            batch.control = BatchControl::pause;
            batch.status = BatchStatus::paused;
            batch.halted = std::string(reason);
        }
    }
    job.app.scan_progress.with([](ScanProgress& progress) {
        progress.running = false;
        progress.updated_at = 0;
    });
    job.state.send_ui(DataChanged{});
}

/// Reconciles the source's exclusions under `removal_gate` and the writer, then reads the
/// excluded folders into `excluded` when given; false when the reconciliation failed (logged
/// durably with `line`).
bool scan_reconcile(const ScanJob& job, std::string_view line,
                    std::vector<std::string>* excluded = nullptr) {
    std::unique_lock gate(job.app.removal_gate);
    auto writer = job.app.db.writer.lock();
    auto done = reconcile(*writer, job.catalog);
    if (!done) applog::durable(fmt::format(fmt::runtime(line), job.quoted, done.error().message));
    if (excluded != nullptr) *excluded = excluded_dirs(*writer, job.catalog);
    return done.has_value();
}

/// The stored photos of the source, read chunk by chunk with the texts copied out of the engine's
/// cells (no materialised result of 100,000 rows).
Result<std::vector<source_scan::KnownFile>> scan_load_known(const ScanJob& job) {
    auto writer = job.app.db.writer.lock();
    auto statement = writer->prepare(
        "SELECT lr_id, COALESCE(lr_path,''), COALESCE(file_mtime,0), COALESCE(file_size,0), "
        "COALESCE(file_ino,0), sidecar_sig, dop_sig, COALESCE(dxo_pending, FALSE) FROM images "
        "WHERE catalog = ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, job.catalog); !bound)
        return std::unexpected(bound.error());
    auto stream = db::execute_whole(*statement);
    if (!stream) return std::unexpected(stream.error());
    std::vector<source_scan::KnownFile> known;
    // The result was run whole, so its size is known: the list is sized once.
    if (const auto rows = stream->row_count()) known.reserve(*rows);
    for (;;) {
        auto chunk = stream->next();
        if (!chunk) return std::unexpected(chunk.error());
        if (!*chunk) break;
        const db::Chunk& rows = **chunk;
        std::array<const db::ColumnView*, 8> col{};
        for (std::size_t c = 0; c < col.size(); ++c) {
            auto view = rows.column(c);
            if (!view) return std::unexpected(view.error());
            col[c] = *view;
        }
        for (std::size_t r = 0; r < rows.rows(); ++r) {
            const auto id = col[0]->text(r);
            if (!id) continue;
            source_scan::KnownFile& file = known.emplace_back();
            file.lr_id = std::string(*id);
            file.path = std::string(col[1]->text(r).value_or(""));
            file.mtime = col[2]->int64(r).value_or(0);
            file.size = std::uint64_t(col[3]->int64(r).value_or(0));
            file.ino = std::uint64_t(col[4]->int64(r).value_or(0));
            if (const auto sig = col[5]->text(r)) file.sidecar_sig = std::string(*sig);
            if (const auto sig = col[6]->text(r)) file.dop_sig = std::string(*sig);
            file.dxo_pending = col[7]->boolean(r).value_or(false);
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
        const std::size_t parts = platform::path_element_count(file.path);
        if (best == nullptr || parts < best_parts) {
            best = &file;
            best_parts = parts;
        }
    }
    if (best == nullptr) return std::nullopt;
    return std::filesystem::path(best->path);
}

/// The stored photos, their index and the probe of the source they gave its sample. The index
/// points at `files`, so the record stays put.
struct ScanKnown {
    std::vector<source_scan::KnownFile> files;
    std::optional<source_scan::KnownIndex> index; ///< set when the load succeeded
    std::optional<Error> error;                   ///< set when it failed
    std::optional<source_health::ProbeFailure> problem; ///< the probe's, after a load

    ScanKnown() = default;
    ScanKnown(const ScanKnown&) = delete;
    ScanKnown& operator=(const ScanKnown&) = delete;
};

void scan_fill_known(const ScanJob& job, ScanKnown& out) {
    auto loaded = scan_load_known(job);
    if (!loaded) {
        out.error = std::move(loaded.error());
        return;
    }
    out.files = std::move(*loaded);
    out.index.emplace(out.files);
    out.problem = source_health::probe_source(job.root, scan_probe_sample(out.files));
}

/// Runs `walk` on this thread while the stored photos load, and the source is probed, on
/// another: the two share nothing and the walk is the longer, so the load costs no time of its
/// own. Both are done on return; the load runs first, on this thread, when no thread can be
/// started. A walk of a source the probe or the load then refuses is dropped.
template <class Walk>
std::invoke_result_t<Walk> scan_walk_beside_load(const ScanJob& job, ScanKnown& known,
                                                 Walk walk) {
    std::jthread loader;
    try {
        loader = std::jthread([&job, &known] { scan_fill_known(job, known); });
    } catch (const std::system_error&) {
        scan_fill_known(job, known);
    }
    auto walked = walk();
    if (loader.joinable()) loader.join();
    return walked;
}

/// "source_not_found" / "source_permission_denied" / "source_io_error" of a walk error.
std::string_view scan_root_code(const source_scan::UnreadablePath& error) {
    if (!error.kind) return "source_io_error";
    if (*error.kind == std::errc::no_such_file_or_directory) return "source_not_found";
    if (*error.kind == std::errc::permission_denied) return "source_permission_denied";
    return "source_io_error";
}

/// Deletes the thumbnail and display files of each photo; failures are ignored.
void scan_delete_thumbs(AppState& app, const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
        delete_photo_thumbs(app.thumbs_dir, id);
}

/// Keeps in `list` the entries `keep` says yes to, in order.
template <class T, class Keep> void scan_keep(std::vector<T>& list, Keep keep) {
    std::erase_if(list, [&](const T& item) { return !keep(item); });
}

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

/// Handed from the scan to its ingest phase.
struct IngestPhase {
    std::vector<source_scan::IngestItem> ingest;
    std::uint64_t refreshes = 0;
    std::uint64_t reanalysed = 0;
    source_scan::PairCompanions partners;
    std::vector<std::string> excluded;
    std::uint64_t moved = 0;
    std::uint64_t retired = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t photos = 0;
    std::uint64_t walk_ms = 0;
    std::uint64_t diff_ms = 0;
    ScanClockNow::time_point ingest_clock;
};

/// The summary row with its re-analysed count, in one statement: the engine runs it once and it
/// commits once (each commit costs a log write); an error is ignored, as with the two writers
/// alone.
void scan_write_summary(const ScanJob& job, const IngestPhase& phase, std::uint64_t ingested) {
    const ScanSummaryCounts c{ingested,        phase.moved,   phase.retired,
                              phase.unchanged, phase.photos,  phase.walk_ms,
                              phase.diff_ms,   scan_ms_since(phase.ingest_clock)};
    auto writer = job.app.db.writer.lock();
    (void)scan_summary_upsert(*writer, job.catalog, c, phase.reanalysed);
}

/// The new files on worker threads, the second reconciliation, the summary and the finish.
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
        run.exclusions.dirs = phase.excluded;
        run.exclusions.refreshed = std::chrono::steady_clock::now();
        run_folder_workers(run);
        processed = run.done.load();
        const std::uint64_t skipped = run.skips.total();
        outcome = ingested_line(processed > skipped ? processed - skipped : 0, run.skips);
        scan_reconcile(job, "source scan {}: exclusions not reconciled at the end ({})");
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

/// The walk's files after pairing, with what the plan and the summary need from the walk.
struct ScanWalk {
    std::vector<source_scan::ScannedFile> files;
    std::vector<source_scan::UnreadablePath> unreadable;
    source_scan::PairCompanions partners;
    std::size_t ids_read = 0;
    std::uint64_t walk_ms = 0;
};

/// The walk as read from disk, before the stored photos are consulted.
struct ScanTree {
    source_scan::WalkOutcome walk;
    std::uint64_t walk_ms = 0;
};

/// Step 8: walks the source, progress on the page.
ScanTree scan_walk_tree(const ScanJob& job, const std::vector<std::string>& excluded) {
    AppState* app = &job.app;
    const auto walk_start = ScanClockNow::now();
    ScanTree out;
    out.walk = source_scan::walk_source_checked(
        job.root, excluded, [app](std::uint64_t entries, std::uint64_t photos) {
            app->scan_progress.with([&](ScanProgress& progress) {
                progress.current =
                    fmt::format("{} files scanned · {} photos found", entries, photos);
                progress.updated_at = unix_seconds_now();
            });
        });
    out.walk_ms = scan_ms_since(walk_start);
    return out;
}

/// Steps 9-11: refuses the scan when the root could not be read (nothing is then returned),
/// reports names that are not UTF-8, fills the file identities and sets RAW+JPEG pairs aside.
std::optional<ScanWalk> scan_walk(const ScanJob& job, const source_scan::KnownIndex& known,
                                  ScanTree tree) {
    AppState* app = &job.app;
    const auto walk_start = ScanClockNow::now();
    source_scan::WalkOutcome& walk = tree.walk;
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
        if (bad.error != source_scan::invalid_name_error) continue;
        const std::string shown = platform::lossy_utf8(bad.path);
        if (image_source::is_supported_photo(shown))
            record_skip_detail(job.state, job.catalog, shown, "read_error", "folder", shown,
                               bad.error);
    }

    // 10-11. Identities and RAW+JPEG pairs.
    ScanWalk out;
    out.ids_read = source_scan::fill_file_ids(known, walk.files);
    std::string pairing;
    {
        auto writer = app->db.writer.lock();
        pairing = database_migrations::get_setting(*writer, "folder_pair_raw_jpeg", "1");
    }
    out.files = std::move(walk.files);
    if (pairing == "1") {
        const std::size_t before = out.files.size();
        auto paired = source_scan::collapse_raw_jpeg_pairs(known, std::move(out.files));
        out.files = std::move(paired.first);
        out.partners = std::move(paired.second);
        if (out.files.size() < before)
            scan_log(fmt::format("source scan {}: {} RAW+JPEG pair file(s) set aside — one photo "
                                 "per pair ({} JPEG fallback(s))",
                                 job.quoted, before - out.files.size(), out.partners.size()));
    }
    out.unreadable = std::move(walk.unreadable);
    out.walk_ms = tree.walk_ms + scan_ms_since(walk_start);
    return out;
}

/// Steps 12-14: the plan (full or quick), retirements held back for unreadable paths, the
/// plan's log line and the plausibility check. Nothing when the plan is implausible: the scan
/// is then refused. `diff_ms` receives the planning time.
std::optional<source_scan::ScanPlan> scan_plan(const ScanJob& job,
                                               const source_scan::KnownIndex& index,
                                               const ScanWalk& walked, bool full,
                                               std::uint64_t& diff_ms) {
    const std::vector<source_scan::KnownFile>& known = index.files();
    const auto diff_start = ScanClockNow::now();
    source_scan::ScanPlan plan = full ? source_scan::plan_rescan_full(index, walked.files)
                                      : source_scan::plan_scan(index, walked.files);
    const std::size_t held = source_scan::hold_unreadable_retires(plan, known, walked.unreadable);
    if (!walked.unreadable.empty())
        scan_log(fmt::format("source scan {}: {} path(s) unreadable during the walk (first: {}) "
                             "— {} retirement(s) held back",
                             job.quoted, walked.unreadable.size(), walked.unreadable.front().error,
                             held));
    diff_ms = scan_ms_since(diff_start);
    scan_log(fmt::format("source scan {}: {} on disk (walk {}ms incl. {} file ids, diff {}ms) → "
                         "ingest={} move={} retire={} refresh={} unchanged={} adopt={}",
                         job.quoted, walked.files.size(), walked.walk_ms, walked.ids_read, diff_ms,
                         plan.ingest.size(), plan.moves.size(), plan.retire.size(),
                         plan.refresh.size(), plan.unchanged, plan.ino_backfill.size()));

    // 14. Plausibility: an unplugged or emptied disk must not wipe the source out.
    if (auto implausible =
            source_scan::implausible_retire(known.size(), held, walked.files.size(), plan)) {
        std::string reason;
        if (const auto* loss = std::get_if<source_scan::MassLoss>(&*implausible))
            reason = fmt::format("source_mass_loss: {}/{}", loss->lost, loss->known);
        else
            reason = fmt::format("source_vanished: {}",
                                 std::get<source_scan::SourceVanished>(*implausible).known);
        scan_refuse(job,
                    fmt::format("source scan {} REFUSÉ — plan invraisemblable ({}) ; {} retraits "
                                "non appliqués",
                                job.quoted, reason, plan.retire.size()),
                    reason);
        return std::nullopt;
    }
    return plan;
}

/// Photos of a folder excluded but not yet parked look missing to the walk: they wait for the
/// next reconciliation instead of being deleted.
void scan_hold_excluded(const ScanJob& job, const std::vector<source_scan::KnownFile>& known,
                        const std::vector<std::string>& excluded, source_scan::ScanPlan& plan) {
    std::map<std::string, std::string> dir_of;
    for (const source_scan::KnownFile& file : known)
        dir_of[file.lr_id] = source_scan::rel_dir_of(job.root, file.path);
    scan_keep(plan.retire, [&](const std::string& id) {
        const auto it = dir_of.find(id);
        return it == dir_of.end() || !source_scan::is_excluded_dir(it->second, excluded);
    });
}

/// Runs the test hook set between the plan and its application, if any.
void scan_after_plan_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(after_plan_mutex);
        hook = after_plan;
    }
    if (hook) hook();
}

/// Step 15: keeps in the plan only the ingests, retirements and refreshes inside the selected
/// folders (nothing changes without a selection).
void scan_apply_scope(const ScanJob& job, const std::vector<std::string>& scope,
                      source_scan::ScanPlan& plan) {
    const std::vector<local_scope::DirSel> dirs = local_scope::parse_dirs(scope);
    if (dirs.empty()) return;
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
    const std::size_t ingest_before = plan.ingest.size();
    const std::size_t retire_before = plan.retire.size();
    const std::size_t refresh_before = plan.refresh.size();
    scan_keep(plan.ingest,
              [&](const auto& item) { return local_scope::dir_selected(item.rel_dir, dirs); });
    scan_keep(plan.retire, [&](const std::string& id) {
        const auto it = stored_dir.find(id);
        return it != stored_dir.end() && local_scope::dir_selected(it->second, dirs);
    });
    scan_keep(plan.refresh,
              [&](const auto& item) { return local_scope::dir_selected(item.rel_dir, dirs); });
    scan_log(fmt::format("source scan {}: sélection de {} dossier(s) → ingest {}/{}, retire "
                         "{}/{}, refresh {}/{}",
                         job.quoted, dirs.size(), plan.ingest.size(), ingest_before,
                         plan.retire.size(), retire_before, plan.refresh.size(), refresh_before));
}

/// Steps 16-17: moves and identity back-fills, one writer hold per list; failures are ignored.
void scan_apply_moves(const ScanJob& job, const source_scan::ScanPlan& plan) {
    if (!plan.moves.empty()) {
        auto writer = job.app.db.writer.lock();
        for (const source_scan::MoveItem& move : plan.moves)
            (void)writer->execute(
                "UPDATE images SET lr_path = ?, rel_dir = ?, file_mtime = ?, "
                "file_size = ?, file_ino = ? WHERE lr_id = ?",
                {move.path, move.rel_dir, move.mtime, move.size, move.ino, move.lr_id});
    }
    if (!plan.ino_backfill.empty()) {
        auto writer = job.app.db.writer.lock();
        for (const auto& [id, ino] : plan.ino_backfill)
            (void)writer->execute(
                "UPDATE images SET file_ino = ? WHERE lr_id = ? AND COALESCE(file_ino, 0) = 0",
                {ino, id});
    }
}

/// Step 18: removes the retired photos, then their thumbnails; a failed removal keeps both and
/// is reported on stderr.
void scan_retire(const ScanJob& job, const source_scan::ScanPlan& plan) {
    if (plan.retire.empty()) return;
    Result<Removed> removed = Removed{};
    {
        std::unique_lock gate(job.app.removal_gate);
        auto writer = job.app.db.writer.lock();
        removed = remove_images_by_lr_ids(*writer, plan.retire);
    }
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

/// Step 19: re-reads the changed photos under their identifiers, batch progress included,
/// until a cancel. Returns how many were re-analysed (pixels changed).
std::uint64_t scan_refresh(const ScanJob& job, const source_scan::ScanPlan& plan) {
    std::uint64_t reanalysed = 0;
    if (plan.refresh.empty()) return reanalysed;
    AppState* app = &job.app;
    const std::uint64_t total = plan.refresh.size() + plan.ingest.size();
    {
        std::lock_guard lock(app->work.batch_mutex);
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
            if (app->work.batch.control == BatchControl::cancel) break;
        }
        app->scan_progress.set(ScanProgress{true, handled, total, item.path, unix_seconds_now()});
        const RefreshOutcome outcome = refresh_known_photo_with(job.state, item, false);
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

/// Step 20: loose files that now lie inside the folder join it with their identifier and
/// analysis (re-read when their file changed); they leave the plan's ingest list.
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
            auto writer = job.app.db.writer.lock();
            moved_over = writer
                             ->execute("UPDATE images SET catalog = ?, rel_dir = ?, "
                                       "file_ino = ? WHERE lr_id = ?",
                                       {job.catalog, item.rel_dir, item.ino, stored.lr_id})
                             .has_value();
        }
        if (!moved_over) {
            still_new.push_back(std::move(item));
            continue;
        }
        ++taken;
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
            refresh.sidecar_sig = stored.sidecar_sig.value_or("");
            refresh.dop_sig = dop_sig_now(item.path);
            refresh.content_changed = true;
            refresh.dop_changed = true;
            reread.push_back(std::move(refresh));
        }
    }
    plan.ingest = std::move(still_new);
    for (const source_scan::RefreshItem& item : reread)
        (void)refresh_known_photo_with(job.state, item, false);
    if (taken > 0)
        scan_log(fmt::format("source scan {}: {} fichier(s) déposé(s) repris par le dossier "
                             "(dont {} relu(s))",
                             job.quoted, taken, reread.size()));
}

} // namespace

void set_after_plan_hook(std::function<void()> hook) {
    std::lock_guard lock(after_plan_mutex);
    after_plan = std::move(hook);
}

void run_source_scan(const ServerState& state, const std::string& catalog, const std::string& root,
                     bool full, const std::vector<std::string>& scope) {
    AppState* app = state.app();
    if (app == nullptr) return;
    clear_source_skips(state, catalog);
    app->scan_progress.set(ScanProgress{true, 0, 0, std::nullopt, unix_seconds_now()});
    const std::uint64_t generation = start_batch(
        app->work, "folder", catalog, [&](BatchState& fresh) { fresh.source_path = root; });
    const ScanJob job{state, *app, catalog, root, generation, common::debug_quoted(catalog)};

    // 4. Exclusions first, so that a walk never sees photos of a folder excluded meanwhile.
    std::vector<std::string> excluded;
    const bool reconciled =
        scan_reconcile(job, "source scan {}: exclusions not reconciled ({})", &excluded);

    // 5-8. Stored photos, with their index, read while the folder is walked; an unreadable
    // list would make every file look new.
    ScanKnown stored;
    ScanTree tree = scan_walk_beside_load(job, stored, [&] { return scan_walk_tree(job, excluded); });
    if (stored.error) {
        const std::string reason = "database_error: " + stored.error->message;
        scan_refuse(job,
                    fmt::format("source scan {} REFUSÉ — photos connues illisibles ({})",
                                job.quoted, reason),
                    reason);
        return;
    }
    const std::vector<source_scan::KnownFile>& known = stored.files;
    const source_scan::KnownIndex& index = *stored.index;
    if (known.empty()) {
        auto writer = app->db.writer.lock();
        stacks::mark_meta_rev(*writer, catalog);
    }

    // 7. Probe (run beside the walk); the walk is dropped when the source is not usable.
    if (const auto& problem = stored.problem) {
        const std::string reason =
            std::string(source_health::io_class_text(problem->io_class)) + ": " + problem->message;
        scan_refuse(job,
                    fmt::format("source scan {} REFUSÉ — source inutilisable ({}) ; {} photos "
                                "connues auraient été retirées",
                                job.quoted, reason, known.size()),
                    reason);
        return;
    }

    // 9-11. Root check, identities and pairs, all looking the stored photos up in one index.
    std::optional<ScanWalk> walked = scan_walk(job, index, std::move(tree));
    if (!walked) return;

    // 12-14. Plan and plausibility.
    std::uint64_t diff_ms = 0;
    std::optional<source_scan::ScanPlan> planned = scan_plan(job, index, *walked, full, diff_ms);
    if (!planned) return;
    source_scan::ScanPlan& plan = *planned;
    const auto ingest_clock = ScanClockNow::now();
    if (!reconciled && !excluded.empty()) scan_hold_excluded(job, known, excluded, plan);
    scan_after_plan_hook();

    // 15-20. Scope, moves, retirements, refreshes, loose files taken over.
    scan_apply_scope(job, scope, plan);
    scan_apply_moves(job, plan);
    scan_retire(job, plan);
    const std::uint64_t reanalysed = scan_refresh(job, plan);
    scan_take_loose(job, plan);

    // 21. Ingest and finish.
    IngestPhase phase;
    phase.ingest = std::move(plan.ingest);
    phase.refreshes = plan.refresh.size();
    phase.reanalysed = reanalysed;
    phase.partners = std::move(walked->partners);
    phase.excluded = std::move(excluded);
    phase.moved = plan.moves.size();
    phase.retired = plan.retire.size();
    phase.unchanged = plan.unchanged;
    phase.photos = walked->files.size();
    phase.walk_ms = walked->walk_ms;
    phase.diff_ms = diff_ms;
    phase.ingest_clock = ingest_clock;
    scan_ingest_phase(job, std::move(phase));
}

bool source_scan_offline(const ServerState& state, source::SourceKind kind,
                         std::string_view catalog, const std::optional<std::string>& root) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    if (kind == source::SourceKind::apple) {
        std::vector<std::string> sample;
        {
            auto reader = app->db.read_pool.lock();
            sample = apple_online_sample(*reader, catalog);
        }
        return !apple_source_online(sample);
    }
    if (kind == source::SourceKind::folder && root && !root->empty()) {
        const std::filesystem::path path(*root);
        source_health::Reachability::refresh(app->reachability, {path},
                                             std::chrono::milliseconds(150));
        return !app->reachability->reachable(path);
    }
    return false;
}

void upsert_folder_scan_summary(const ServerState& state, std::string_view catalog,
                                std::uint64_t ingested, std::uint64_t moved, std::uint64_t retired,
                                std::uint64_t unchanged, std::uint64_t photos,
                                std::uint64_t walk_ms, std::uint64_t diff_ms,
                                std::uint64_t ingest_ms) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto writer = app->db.writer.lock();
    (void)scan_summary_upsert(*writer, catalog,
                              {ingested, moved, retired, unchanged, photos, walk_ms, diff_ms,
                               ingest_ms});
}

void set_folder_scan_updated(const ServerState& state, std::string_view catalog,
                             std::uint64_t updated) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto writer = app->db.writer.lock();
    (void)scan_summary_set_updated(*writer, catalog, updated);
}

} // namespace server
