// The direct catalog scan.
#include "desktop/lightroom/lrcat_scan.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/lrcat/photos.hpp"
#include "core/lrcat/previews.hpp"
#include "core/platform/regular_file.hpp"
#include "core/source_health/io_class.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/lightroom/lrcat_metadata_pass.hpp"
#include "desktop/lightroom/lrcat_retire.hpp"
#include "desktop/lightroom/lrcat_scan_workers.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/sources/scan_log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>
#include <unordered_set>

namespace server {
namespace {

namespace fs = std::filesystem;

// run_id tells whether the shared batch still belongs to this scan; key names its rows in the
// resume tables. A later batch gets another run_id, while the same request can find its old rows
// again through the key.
struct ScanIds {
    std::uint64_t run_id = 0;
    std::string key;
};

// A failed query counts as 0 rows, so an unreadable count never stops the scan; it only lowers the
// baseline.
std::int64_t scan_count_rows(AppState& app, const std::string& name) {
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT COUNT(*) FROM images WHERE catalog = ?", {db::Param(name)});
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

/// The reason a catalog could not be read: the class of the file's or folder's failure, else
/// the SQLite error.
std::string unreadable_reason(const std::string& path, const std::string& sqlite_error) {
    // Tests go from the file to its folder, then to SQLite. The SQLite text is used only when the
    // file opens and the folder can be listed, or when the folder test finds nothing.
    std::error_code ec;
    // Opened without waiting: a FIFO in the catalog's place is refused, not waited on.
    if (!platform::RegularFile::open(path).ok()) {
        ec = std::error_code(errno, std::generic_category());
        return fmt::format("{}: {}", source_health::io_class_text(source_health::io_class_of(ec)),
                           path);
    }
    const fs::path folder = fs::path(path).parent_path();
    if (fs::exists(folder, ec)) {
        fs::directory_iterator it(folder, ec);
        if (ec)
            return fmt::format("{}: {}",
                               source_health::io_class_text(source_health::io_class_of(ec)),
                               folder.string());
    }
    return fmt::format("source_io_error: {}", sqlite_error);
}

/// The catalog cannot be read: the plug-in takes the job when it has the catalog open,
/// otherwise the scan is refused.
void scan_unreadable(const ServerState& state, AppState& app, const ScanIds& ids,
                     const std::string& name, const std::string& path, const std::string& work,
                     const lrcat::LrSelection& selection, const std::string& error) {
    // Ends the scan in one of two ways: the batch becomes a plug-in job, or it is marked halted
    // and finished. Callers must return afterwards and not complete the job themselves.
    stderr_line(fmt::format("[wrenlo] lrcat scan {}: enumerate failed ({}) — falling back to the "
                            "plugin path",
                            common::debug_quoted(name), error));
    // Being connected is not enough: the plug-in must have this very catalog open, or it would
    // analyse the photos of another one.
    if (lr_is_connected(state) && app.lr_open_catalog.get() == name) {
        {
            std::lock_guard lock(app.work.batch_mutex);
            // The batch is replaced only while it is still this scan's. The new run_id then makes
            // any later check against the old one fail, so nothing left of this scan can change
            // the plug-in's batch.
            if (app.work.batch.run_id == ids.run_id) {
                BatchState fresh =
                    running_batch("lr", name, app.work.batch_run_counter.fetch_add(1));
                fresh.scope = work;
                fresh.selection = selection;
                // The baseline counted at the start of the scan is kept, so the handed-over job is
                // measured from the same point.
                fresh.analyzed_at_start = app.work.batch.analyzed_at_start;
                app.work.batch = std::move(fresh);
            }
        }
        // The scope is armed before the action is queued, because the action carries the token and
        // count that identify it.
        auto [token, count] = arm_lr_scope(state, resolve_lr_scope_ids(state, path, selection));
        {
            // The request now belongs to the plug-in. Resume rows left behind would let the direct
            // scan be restored at a later start as well.
            auto writer = app.db.writer.lock();
            (void)writer->execute("DELETE FROM batch_resume_done WHERE key = ?",
                                  {db::Param(ids.key)});
            (void)writer->execute("DELETE FROM batch_resume WHERE key = ?", {db::Param(ids.key)});
        }
        state.push_action(PendingAction::AnalyzeCatalog{work, token, count});
        return;
    }
    const std::string reason = unreadable_reason(path, error);
    scan_log(fmt::format("lrcat scan {} REFUSÉ — catalogue illisible ({}) ; rien retiré",
                         common::debug_quoted(name), reason));
    {
        // The reason is stored before finish_lrcat_scan, while the batch still has this run_id,
        // and only if no other batch has taken its place.
        std::lock_guard lock(app.work.batch_mutex);
        if (app.work.batch.run_id == ids.run_id) app.work.batch.halted = reason;
    }
    finish_lrcat_scan(ids.run_id, ids.key, state);
}

// Unsigned subtraction would wrap: 5 - 7 gives a huge number, here 0. The counts come from
// separate reads and may disagree slightly.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

/// One scan's request and identity, shared by its stages.
struct LrcatScanJob {
    // state and app are references, so a job must not outlive them. The detached thread holds its
    // own ServerState for the whole run.
    const ServerState& state;
    AppState& app;
    std::string name;
    std::string path;
    std::string work;
    lrcat::LrSelection selection;
    std::string quoted;
    // Empty until start_lrcat_batch fills it; batch_if_ours and complete rely on it.
    ScanIds ids;

    // Runs `change` under batch_mutex, and only while the batch is still this scan's; after a
    // replacement it does nothing. `change` must not lock batch_mutex again.
    void batch_if_ours(auto&& change) const {
        std::lock_guard lock(app.work.batch_mutex);
        if (app.work.batch.run_id == ids.run_id) change(app.work.batch);
    }
    // The normal end of a scan, also used when the metadata pass stops early or nothing needs
    // analysis. The batch is finished before the UI is told to reload.
    void complete() const {
        finish_lrcat_scan(ids.run_id, ids.key, state);
        state.send_ui(DataChanged{});
    }
};

/// Shows the catalog read in the progress and makes this scan the running batch.
void start_lrcat_batch(LrcatScanJob& job) {
    AppState& app = job.app;
    // Set before the count and the catalog read, so the user sees activity while the total is
    // still unknown and shown as 0.
    app.processing_progress.with([](ProcessingProgress& p) {
        p.server_run = true;
        p.index = 0;
        p.total = 0;
        p.current = "Reading Lightroom catalog…";
        p.at = unix_seconds_now();
    });
    // Counted before batch_mutex is taken, so the writer lock and batch_mutex are not held
    // together here.
    const std::int64_t baseline = scan_count_rows(app, job.name);
    job.ids.run_id = app.work.batch_run_counter.fetch_add(1);
    job.ids.key = lrcat_key(job.name, job.work, job.selection);
    // erase both tests and consumes the mark: a request remembered as paused starts paused once,
    // and its next start runs normally.
    const bool paused = app.paused_resume_keys.with(
        [&](std::set<std::string>& keys) { return keys.erase(job.ids.key) > 0; });
    std::lock_guard lock(app.work.batch_mutex);
    BatchState fresh = running_batch("lrcat", job.name, job.ids.run_id, paused);
    fresh.scope = job.work;
    fresh.source_path = job.path;
    fresh.selection = job.selection;
    // The signed count is clamped before the cast, since a negative value would become a huge
    // unsigned one.
    fresh.analyzed_at_start = static_cast<std::uint64_t>(std::max<std::int64_t>(baseline, 0));
    fresh.resume_key = job.ids.key;
    app.work.batch = std::move(fresh);
}

/// The catalog's photos; nothing when it cannot be read (the job was then handed on or refused).
std::optional<std::vector<lrcat::LrcatPhoto>> read_catalog_photos(const LrcatScanJob& job) {
    // Opening and listing fail in the same way: scan_unreadable settles the batch, and the empty
    // result tells run_lrcat_scan to stop without touching it.
    auto conn = lrcat::open_catalog(job.path);
    if (!conn) {
        scan_unreadable(job.state, job.app, job.ids, job.name, job.path, job.work, job.selection,
                        conn.error().message);
        return std::nullopt;
    }
    auto listed = lrcat::enumerate_photos(*conn);
    if (!listed) {
        scan_unreadable(job.state, job.app, job.ids, job.name, job.path, job.work, job.selection,
                        listed.error().message);
        return std::nullopt;
    }
    return std::move(*listed);
}

/// Keeps the photos the selection designates; returns the catalog's total for the coverage (the
/// designated count, or every photo of the catalog without a selection).
std::uint64_t narrow_to_selection(const LrcatScanJob& job, std::vector<lrcat::LrcatPhoto>& photos) {
    // The count is taken apart from the listing because enumerate_photos may return fewer photos
    // than the catalog holds; run_lrcat_scan reports the gap as parse failures. If the count
    // fails, the listed number is used and the gap is 0.
    if (job.selection.is_empty()) {
        std::uint64_t catalog_total = photos.size();
        if (auto conn = lrcat::open_sqlite_immutable(job.path))
            if (auto counted = lrcat::count_photos(*conn))
                catalog_total = static_cast<std::uint64_t>(std::max<std::int64_t>(*counted, 0));
        return catalog_total;
    }
    const std::vector<std::string> resolved =
        resolve_lr_scope_ids(job.state, job.path, job.selection);
    // The set removes duplicate ids, so a photo reached through two selected nodes counts once in
    // the total.
    const std::unordered_set<std::string> designated(resolved.begin(), resolved.end());
    std::erase_if(photos,
                  [&](const lrcat::LrcatPhoto& p) { return !designated.contains(p.id_global); });
    scan_log(fmt::format("lrcat scan {}: sélection de {} élément(s) → {} photo(s) "
                         "désignée(s), {} retenue(s)",
                         job.quoted, job.selection.nodes.size(), designated.size(), photos.size()));
    if (designated.empty())
        scan_log(fmt::format("lrcat scan {}: la sélection ne désigne aucune photo — rien à "
                             "analyser",
                             job.quoted));
    // This is the number designated, not the number kept. With 50 designated and 48 found in the
    // listing, the difference of 2 later appears as parse failures.
    return designated.size();
}

/// Logs what a direct scan would use for each photo (previews, originals, skips).
void log_catalog_audit(const LrcatScanJob& job, const fs::path& previews_dir,
                       const std::vector<lrcat::LrcatPhoto>& photos,
                       const lrcat::PreviewIndex& previews) {
    // If the snapshot cannot be opened, the audit keeps its initial values and the line is still
    // logged; the scan goes on either way.
    lrcat::CatalogAudit audit;
    if (auto conn = lrcat::open_sqlite_immutable(job.path))
        audit = lrcat::audit_catalog(*conn, previews_dir, photos, previews);
    scan_log(fmt::format("[audit] catalog={} photos={} | preview(no-LR)={} original-decode={} "
                         "rootpixels={} skip={} | edited={} unedited={} | orphan-previews={} "
                         "— direct mode regenerates 0 LR previews",
                         job.quoted, audit.photos, audit.preview, audit.original_decode,
                         audit.rootpixels, audit.skip, audit.edited, audit.unedited,
                         audit.orphan_previews));
}

/// The number of rejected photos, each recorded as a skip outside the metadata mode.
std::uint64_t count_rejected(const LrcatScanJob& job, const std::vector<lrcat::LrcatPhoto>& photos,
                             bool metadata) {
    std::uint64_t rejected = 0;
    for (const lrcat::LrcatPhoto& p : photos)
        if (p.rejected) {
            ++rejected;
            // Metadata mode does not clear the old skips in run_lrcat_scan, so it must not add to
            // them here either.
            if (!metadata)
                record_skip_detail(job.state, job.name, p.id_global, "rejected", "lrcat",
                                   p.path.value_or(p.id_global), std::nullopt);
        }
    return rejected;
}

/// The settings a scan reads once: skip rejected, skip small images, diagnostic dump.
struct LrcatScanFlags {
    bool skip_rejected = false;
    bool skip_small_images = false;
    bool diag_dump = false;
};

/// What the catalog read gives the analysis: the photos to analyse and their context.
struct LrcatScanPlan {
    // Set last, by run_lrcat_scan, once the counts below are known; drop_analysed_since then
    // shortens it on a resumed request.
    std::vector<lrcat::LrcatPhoto> acquire;
    fs::path previews_dir;
    lrcat::PreviewIndex previews;
    std::unordered_set<std::int64_t> edited;
    std::uint64_t catalog_total = 0;
    std::uint64_t rejected = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t parse_failures = 0;
};

/// Opens the resume record and drops the photos analysed since it began; returns how many were.
std::uint64_t drop_analysed_since(const LrcatScanJob& job, std::vector<lrcat::LrcatPhoto>& acquire) {
    AppState& app = job.app;
    // restore_lrcat reads "name" and "scope" back from this record after a restart, so the key
    // names must stay the same on both sides.
    nlohmann::ordered_json record;
    record["name"] = job.name;
    record["scope"] = job.work;
    record["selection"] = {{"nodes", job.selection.nodes}};
    const std::string model = model_key(job.state);
    std::pair<std::int64_t, bool> since{0, false};
    {
        // begin_since gives the time the request began and whether it continues an earlier run.
        // The time limits analysed_since to this request, so analyses older than it don't count as
        // done.
        auto writer = app.db.writer.lock();
        since = begin_since(writer.conn(), job.ids.key, "lrcat", nlohmann::json(record), model,
                            static_cast<std::int64_t>(unix_seconds_now()));
    }
    bool pausing = false;
    // The pause state is copied out so that note_control runs without batch_mutex held. It comes
    // after begin_since, so a scan that starts paused has its resume record open by then.
    job.batch_if_ours([&](BatchState& b) { pausing = b.control == BatchControl::pause; });
    if (pausing) note_control(job.state);
    if (!since.second) return 0;
    const std::uint64_t total = acquire.size();
    std::set<std::string> done_before;
    {
        auto writer = app.db.writer.lock();
        done_before = analysed_since(writer.conn(), job.name, since.first);
    }
    // With 100 photos of which 30 were analysed since the request began, 70 stay in `acquire` and
    // 30 is returned.
    std::erase_if(acquire,
                  [&](const lrcat::LrcatPhoto& p) { return done_before.contains(p.id_global); });
    const std::uint64_t already = total - acquire.size();
    applog::durable(fmt::format("lrcat scan {}: resumed — {}/{} already analysed since the "
                                "request started",
                                job.quoted, already, total));
    return already;
}

/// The camera makes of the photos to analyse and the session row their analyses belong to.
void read_camera_makes_and_session(const LrcatScanJob& job, LrcatScanContext& ctx,
                                   const std::vector<lrcat::LrcatPhoto>& acquire) {
    std::vector<std::int64_t> locals;
    for (const lrcat::LrcatPhoto& p : acquire)
        locals.push_back(p.id_local);
    // Camera makes are optional: without local ids, or when the snapshot or the query fails,
    // ctx.camera_makes stays as it was and the analysis continues.
    if (!locals.empty())
        if (auto conn = lrcat::open_sqlite_immutable(job.path))
            if (auto makes = lrcat::read_camera_makes(*conn, locals))
                ctx.camera_makes = std::move(*makes);
    // One writer lock covers both the INSERT and the SELECT, so no other holder of that lock can
    // add a session in between and MAX(id) is the row just inserted.
    auto writer = job.app.db.writer.lock();
    if (writer->execute("INSERT INTO sessions (catalog, source, image_count) VALUES (?, "
                        "'lr_direct', 0)",
                        {db::Param(job.name)})) {
        auto max = writer->execute("SELECT MAX(id) FROM sessions");
        if (max && max->row_count() > 0) ctx.session_id = max->get_int64(0, 0).value_or(0);
    }
}

/// Analyses the planned photos with the scan workers and records the coverage.
void analyse_lrcat_photos(const LrcatScanJob& job, LrcatScanPlan plan, const LrcatScanFlags& flags) {
    AppState& app = job.app;
    // Taken before drop_analysed_since removes photos, so the total covers the whole request. A
    // resumed scan of 100 with 30 done shows 30/100 and not 0/70.
    const std::uint64_t total = plan.acquire.size();
    const std::uint64_t already = drop_analysed_since(job, plan.acquire);
    LrcatScanContext ctx{job.state};
    ctx.generation = job.ids.run_id;
    read_camera_makes_and_session(job, ctx, plan.acquire);
    app.processing_progress.with([&](ProcessingProgress& p) {
        p.index = already;
        p.total = total;
        p.current.reset();
        p.at = unix_seconds_now();
    });
    // Progress and batch get the same starting figures; resumed_from keeps the carried-over part
    // apart from what this run adds to done.
    job.batch_if_ours([&](BatchState& b) {
        b.total = total;
        b.done = already;
        b.resumed_from = already;
    });
    // Must be computed before plan.acquire is moved into ctx below. Here it only feeds the closing
    // log line.
    const std::size_t workers = std::min<std::size_t>(scan_workers(), plan.acquire.size());
    ctx.skip_small_images = flags.skip_small_images;
    ctx.diag_dump = flags.diag_dump;
    if (ctx.diag_dump) {
        const fs::path parent = app.thumbs_dir.parent_path();
        // The dump goes beside the thumbnails: "data/thumbs" gives "data/analysis_diag". A bare
        // "thumbs" has no parent, so the dump goes inside it, as "thumbs/analysis_diag".
        ctx.diag_dir = (parent.empty() ? app.thumbs_dir : parent) / "analysis_diag";
        scan_log(fmt::format("analysis DIAG dump ON → {}", ctx.diag_dir.string()));
    }
    ctx.selection = std::move(plan.acquire);
    ctx.previews = std::move(plan.previews);
    ctx.edited = std::move(plan.edited);
    ctx.previews_dir = plan.previews_dir;
    ctx.catalog = job.name;
    ctx.total = total;
    // done starts at the resumed count so that it can be compared with total at the end, which
    // also includes those photos.
    ctx.done = already;
    run_lrcat_workers(ctx);
    // Read only after run_lrcat_workers returns. If a stop leaves done at 90 of 100, the coverage
    // records 10 photos as remaining.
    const std::uint64_t done = ctx.done.load();
    upsert_source_coverage(job.state, job.name, plan.catalog_total, plan.rejected, plan.unchanged,
                           plan.parse_failures, saturating_sub(total, done));
    const std::uint64_t skipped = ctx.skipped.load();
    // Logged before the batch reads as finished, so whoever sees it done finds the line.
    scan_log(fmt::format("lrcat scan {} complete: {}/{} analyzed, {} skipped (no pixels, too small "
                         "or blank frame), {} master reads ({} workers)",
                         job.quoted, saturating_sub(done, skipped), total, skipped,
                         ctx.master_reads.load(), workers));
    job.complete();
}

} // namespace

// Runs the whole scan on the calling thread. The batch must exist before the catalog is read,
// since a failed read reports through it, and the counts must be settled before the photos go to
// the workers.
void run_lrcat_scan(const ServerState& state, std::string name, std::string path, std::string work,
                    lrcat::LrSelection selection) {
    AppState* app = state.app();
    if (app == nullptr) return;
    LrcatScanJob job{state,           *app, std::move(name), std::move(path), std::move(work),
                     std::move(selection), {},   {}};
    job.quoted = common::debug_quoted(job.name);
    start_lrcat_batch(job);
    auto photos = read_catalog_photos(job);
    // scan_unreadable has already handed on or finished the batch; completing it here would finish
    // it twice.
    if (!photos) return;
    // Done for the whole catalog, whatever the selection. The retire step reads all catalog ids
    // itself, so photos outside the selection are not taken for deleted ones.
    retire_deleted_photos(state, *app, job.name, job.path);

    LrcatScanPlan plan;
    plan.catalog_total = narrow_to_selection(job, *photos);
    const bool metadata = job.work == "metadata";
    // Old skips are cleared before count_rejected and the workers record new ones; a metadata
    // refresh looks at no pixels and leaves them alone.
    if (!metadata) clear_source_skips(state, job.name);
    // Without a known previews folder, the catalog's own name is used: "Photos.lrcat" gives
    // "Photos.lrdata".
    plan.previews_dir =
        lrcat::lrdata_dir(job.path).value_or(fs::path(job.path).replace_extension("lrdata"));
    // A missing or unreadable previews.db leaves the index empty and does not stop the scan;
    // originals can still supply pixels.
    if (auto conn = lrcat::open_sqlite_immutable(plan.previews_dir / "previews.db"))
        if (auto index = lrcat::preview_index(*conn)) plan.previews = std::move(*index);
    if (!metadata) log_catalog_audit(job, plan.previews_dir, *photos, plan.previews);
    if (auto conn = lrcat::open_sqlite_immutable(job.path))
        plan.edited = lrcat::edited_image_ids(*conn);

    // Copied once, so a setting changed during the scan cannot make its stages disagree about
    // which photos to skip.
    const LrcatScanFlags flags = app->settings.with([](const ServerSettings& s) {
        return LrcatScanFlags{s.skip_rejected, s.skip_small_images, s.diag_dump};
    });
    // With skipping off, rejected photos are ordinary photos: the count stays 0 and they fall
    // under analysed or unchanged.
    plan.rejected = flags.skip_rejected ? count_rejected(job, *photos, metadata) : 0;
    KnownLrcatPhotos known;
    {
        auto writer = app->db.writer.lock();
        // If the read fails, `known` stays empty and the selection is made as if no photo were
        // stored.
        if (auto read = read_known_lrcat_photos(writer.conn(), job.name)) known = std::move(*read);
    }
    // The rows move into the selection (only their number is needed afterwards).
    const std::uint64_t listed = photos->size();
    LrcatSelection decided =
        select_lrcat_rows(std::move(*photos), job.work, known, plan.previews, flags.skip_rejected);
    // With a catalog total of 1000, 990 listed, 20 rejected and 170 to analyse, this gives 10
    // parse failures and 800 unchanged. parse_failures is a difference between two counts, not a
    // tally of errors.
    plan.parse_failures = saturating_sub(plan.catalog_total, listed);
    plan.unchanged =
        saturating_sub(saturating_sub(listed, plan.rejected), decided.acquire.size());

    // Stored facts are refreshed before any pixel work. If the pass is cancelled or replaced, the
    // scan ends here without analysing anything or writing new coverage.
    if (!decided.refresh_meta.empty() &&
        !run_lrcat_metadata_pass(state, decided.refresh_meta, job.path, job.name, job.ids.run_id,
                                 metadata)) {
        job.complete();
        return;
    }
    scan_log(fmt::format("lrcat scan {} scope={}: {} photos in catalog, {} previews indexed, {} "
                         "to analyze{}",
                         job.quoted, job.work, listed, plan.previews.size(), decided.acquire.size(),
                         plan.rejected != 0 ? fmt::format(" ({} rejected skipped)", plan.rejected)
                                            : ""));
    // With nothing to analyse, the coverage is still written, with 0 remaining, but no resume
    // record is opened and no session row is added.
    if (decided.acquire.empty()) {
        upsert_source_coverage(state, job.name, plan.catalog_total, plan.rejected, plan.unchanged,
                               plan.parse_failures, 0);
        job.complete();
        return;
    }
    plan.acquire = std::move(decided.acquire);
    analyse_lrcat_photos(job, std::move(plan), flags);
}

void spawn_lrcat_scan(const ServerState& state, std::string name, std::string path,
                      std::string work, lrcat::LrSelection selection) {
    // The thread owns copies of everything it uses, so the caller may return at once; being
    // detached, it cannot be joined. `mutable` allows the captured texts and selection to be moved
    // on into run_lrcat_scan.
    std::thread([state, name = std::move(name), path = std::move(path), work = std::move(work),
                 selection = std::move(selection)]() mutable {
        run_lrcat_scan(state, std::move(name), std::move(path), std::move(work),
                       std::move(selection));
    }).detach();
}

} // namespace server
