// The scan of a cloud source: queued from the source-scan route, started by the dispatcher, a
// lister thread that offers the mirror's assets and then the new listing's, the workers, the
// retirement of photos whose assets are gone, and the end of the batch.
#include "desktop/lrcloud/cloud_scan.hpp"

#include "core/applog/applog.hpp"
#include "core/applog/scan_log.hpp"
#include "core/common/text.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/lrcloud/connected_sources.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/ui_events.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/sources/source_job_claim.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

namespace server {
namespace {

// Limits the override in lrcloud_worker_count only; the default from scan_workers() is not checked
// against it.
constexpr std::uint32_t MAX_WORKERS = 16;
constexpr std::string_view LISTING_LABEL = "Listing Lightroom cloud\u2026";

std::atomic<int>& scans_running_counter() {
    static std::atomic<int> count{0};
    return count;
}

// Counts a scan for as long as run_lrcloud_scan is on the stack, on each of its return paths. A
// spawned scan is counted by spawn_lrcloud_scan too, so the counter goes 1, 2, 1, 0. Read it as
// zero or not zero, not as a number of scans.
struct RunningMark {
    RunningMark() { ++scans_running_counter(); }
    ~RunningMark() { --scans_running_counter(); }
};

// Reads the albums saved for a catalog. No row, a null, text that is not a JSON array, an empty
// array or a single entry that is not a string all give nullopt, which rescan passes on as a scan
// of the whole library.
std::optional<std::vector<std::string>> stored_scope(AppState& app, std::string_view name) {
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT import_scope FROM catalogs WHERE name = ?",
                                {std::string(name)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto text = rows->get_text(0, 0);
    if (!text) return std::nullopt;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_array() || parsed.empty()) return std::nullopt;
    std::vector<std::string> nodes;
    for (const auto& item : parsed) {
        if (!item.is_string()) return std::nullopt;
        nodes.push_back(item.get<std::string>());
    }
    return album_ids(nodes);
}

// Queues the assets already in the local mirror, so that workers have something to do before the
// network listing answers. A mirror that cannot be read is only flagged: the listing still runs,
// but retire_vanished will then remove nothing.
void offer_cached(ScanRun& run, bool& mirror_failed) {
    AppState* app = run.state.app();
    if (app == nullptr) return;
    // Held while all cached assets are offered. Inside it enqueue_lrcloud_asset takes the seen and
    // batch mutexes, so code holding one of those must not wait for the writer. The queue has no
    // size limit, so sending does not block here.
    auto writer = app->db.writer.lock();
    auto cached = load_assets(writer.conn(), run.catalog_id);
    if (!cached) {
        mirror_failed = true;
        return;
    }
    for (const auto& asset : *cached)
        enqueue_lrcloud_asset(run, asset);
}

// The lister: the mirror first, then the listing; closes its side of the queue at the end.
void lister(ScanRun& run, std::optional<ApiResult<void>>& outcome, bool& mirror_failed) {
    // Closing from a destructor covers an exception as well. If the queue stayed open, idle
    // workers would keep timing out and retrying, and the join in run_lrcloud_scan would not end.
    struct Close {
        ScanRun& run;
        ~Close() { run.queue.close_sender(); }
    } close{run};
    offer_cached(run, mirror_failed);
    auto listed = sync_listing(run.state, run.client, run.catalog_id, run.cancel,
                               [&](std::uint64_t n, const std::vector<CloudAsset>& page) {
                                   on_lrcloud_page(run, n, page);
                               });
    // Cancellation is the user's choice and not a failure, so the batch is not halted and
    // finish_lrcloud_scan can mark it cancelled.
    if (!listed && listed.error().kind != ApiError::Kind::Cancelled)
        halt_lrcloud_scan(run.state, listed.error());
    // Set last, after the error has been read, because the move empties it. If the lister throws
    // earlier, outcome stays unset and no photo is retired.
    outcome = std::move(listed);
}

// Removes both thumbnail variants of a photo. The error code overload is used so that a file that
// is not there does not throw.
void delete_files(const std::filesystem::path& thumbs, const std::string& lr_id) {
    const std::string key = lrcat::safe_lr_id(lr_id);
    std::error_code ec;
    std::filesystem::remove(thumb_path_for(thumbs, key, false), ec);
    std::filesystem::remove(thumb_path_for(thumbs, key, true), ec);
}

// Removes photos that were known before the scan but have no asset in the mirror now. With lc:a
// and lc:b known and only asset a in the mirror, lc:b is retired. The caller must have a complete
// listing without an album filter, since a partial one would make existing photos look gone.
void retire_vanished(ScanRun& run, bool mirror_failed) {
    AppState* app = run.state.app();
    if (app == nullptr) return;
    std::unordered_set<std::string> present;
    {
        // The mirror is read again because the listing has run since offer_cached read it. This
        // block releases the writer before it is taken again below, after the removal gate.
        auto writer = app->db.writer.lock();
        auto assets = load_assets(writer.conn(), run.catalog_id);
        if (!assets || mirror_failed) {
            // An unread mirror would look like an empty library and retire every photo.
            applog::durable(fmt::format(
                "lrcloud retire skipped: the asset mirror could not be read ({})",
                assets ? std::string("at the start of the scan") : assets.error().message));
            return;
        }
        // Uses the same "lc:" prefix as enqueue_lrcloud_asset and work_asset. If they differed, no
        // known photo would match and all of them would be retired.
        for (const auto& asset : *assets)
            present.insert("lc:" + asset.id);
    }
    std::vector<std::string> vanished;
    for (const auto& [lr_id, sig] : run.known)
        if (!present.contains(lr_id)) vanished.push_back(lr_id);
    if (vanished.empty()) return;
    {
        // The gate is taken before the database writer. Keep this order, as taking them the other
        // way round elsewhere could deadlock.
        std::unique_lock gate(app->removal_gate);
        auto writer = app->db.writer.lock();
        auto removed = remove_images_by_lr_ids(writer.conn(), vanished);
        if (!removed)
            std::fprintf(stderr, "[wrenlo] lrcloud retire error: %s\n",
                         removed.error().message.c_str());
    }
    for (const auto& lr_id : vanished)
        delete_files(app->thumbs_dir, lr_id);
}

// Maps each stored photo of the catalog to its develop signature, or to nullopt where the column
// is null. A failed query gives an empty map, which makes each asset count as new and leaves
// nothing to retire.
std::unordered_map<std::string, std::optional<std::string>> known_photos(AppState& app,
                                                                         std::string_view name) {
    std::unordered_map<std::string, std::optional<std::string>> known;
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT lr_id, develop_sig FROM images WHERE catalog = ?",
                                {std::string(name)});
    if (!rows) return known;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) known.emplace(std::move(*id), rows->get_text(r, 1));
    return known;
}

// Uses decimal megabytes with one decimal, so 12,340,000 bytes read as "12.3".
std::string megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1'000'000.0);
}

// Ends a run that failed inside one of its threads: paused with the reason, rows kept.
void halt_internal(const ServerState& state, std::string_view what) {
    halt_batch(state, fmt::format("lrcloud_internal_error: {}", what),
               "The cloud scan stopped on an internal error.");
}

} // namespace

int scans_running() {
    return scans_running_counter().load();
}

// An override above the limit is discarded and not reduced to it: 20 gives the default from
// scan_workers(), not 16.
std::uint32_t lrcloud_worker_count(std::optional<std::string_view> text) {
    if (text)
        if (auto n = scan_workers_override(*text); n && *n <= MAX_WORKERS) return *n;
    return scan_workers();
}

// Decides whether an asset is worth downloading. Both the mirror and the listing pass through
// here, so the tests must give the right answer when the same asset is offered twice.
void enqueue_lrcloud_asset(ScanRun& run, const CloudAsset& asset) {
    if (!asset.is_image || asset.deleted) return;
    if (run.album_filter && !run.album_filter->contains(asset.id)) return;
    const std::string lr_id = "lc:" + asset.id;
    // A known photo is queued again only if its edits changed. With "a1" stored, an asset with
    // "a1" is skipped and one with "b2" is queued. An asset without a signature gives nothing to
    // compare and is skipped, while a photo stored without one is queued when the asset has one.
    if (auto known = run.known.find(lr_id); known != run.known.end()) {
        if (!asset.develop_sig) return;
        if (known->second && *known->second == *asset.develop_sig) return;
    }
    {
        // Drops an asset the mirror has already queued when the listing repeats it. Only assets
        // that passed the tests above are remembered, so one skipped as unchanged from the mirror
        // can still be queued when the listing brings a new signature.
        std::lock_guard lock(run.seen_mutex);
        if (!run.seen.insert(asset.id).second) return;
    }
    // Counted before the send, so a worker that receives the asset finds it included in
    // run.queued.
    const std::uint64_t queued = run.queued.fetch_add(1) + 1;
    if (AppState* app = run.state.app()) {
        {
            std::lock_guard lock(app->work.batch_mutex);
            // The batch record may belong to a later run by now, so it is changed only while the
            // run id still matches.
            if (app->work.batch.run_id == run.run_id) app->work.batch.total = queued;
        }
        app->processing_progress.with([&](ProcessingProgress& progress) {
            progress.total = queued;
            progress.at = unix_seconds_now();
        });
    }
    run.queue.send(asset);
}

// Records how many assets have been listed so far, then offers the page. The listed number
// includes assets that enqueue_lrcloud_asset turns away, so it can be higher than the batch total.
void on_lrcloud_page(ScanRun& run, std::uint64_t listed,
                     const std::vector<CloudAsset>& page) {
    if (AppState* app = run.state.app()) {
        std::lock_guard lock(app->work.batch_mutex);
        if (app->work.batch.run_id == run.run_id) app->work.batch.scanned = listed;
    }
    for (const auto& asset : page)
        enqueue_lrcloud_asset(run, asset);
}

// Closes the batch record and then the resume rows. A halted batch keeps both its status and its
// rows so that it can be resumed; a finished or cancelled one loses the rows. The callers
// therefore halt first and finish second.
void finish_lrcloud_scan(const ServerState& state, std::uint64_t run_id,
                         const std::string& resume_key, std::uint64_t bytes,
                         const SkipTally* skips) {
    AppState* app = state.app();
    if (app == nullptr) return;
    {
        // The writer is released at the end of this block, before the batch mutex is taken further
        // down.
        auto writer = app->db.writer.lock();
        (void)writer->execute("CHECKPOINT");
    }
    app->processing_progress.with([](ProcessingProgress& progress) {
        progress.at = 0;
        progress.server_run = false;
    });
    bool halted = false;
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        if (batch.run_id != run_id) return;
        halted = !batch.halted.empty();
        if (!halted) {
            // A cancel request is still in the control field at this point, so the status has to
            // be derived before control is reset to run.
            batch.status = batch.control == BatchControl::cancel ? BatchStatus::cancelled
                                                                 : BatchStatus::done;
            // A finished batch is shown as complete even if its last count was lower. A cancelled
            // one keeps the number it really reached.
            if (batch.status != BatchStatus::cancelled && batch.total != 0)
                batch.done = batch.total;
            batch.control = BatchControl::run;
        }
        std::string line = fmt::format("BATCH DONE (lrcloud) \u2014 {} {}/{}, {} MB downloaded",
                                       status_word(batch.status), batch.done, batch.total,
                                       megabytes(bytes));
        if (skips && skips->total() > 0)
            line += fmt::format(", {} skipped: {}", skips->total(), skips->reasons());
        applog::durable(line);
    }
    // Leaving here is what preserves the resume rows of a halted scan.
    if (halted) return;
    auto writer = app->db.writer.lock();
    (void)writer->execute("DELETE FROM batch_resume_done WHERE key = ?", {resume_key});
    (void)writer->execute("DELETE FROM batch_resume WHERE key = ?", {resume_key});
}

// Runs one scan on the calling thread: start the batch, claim the source, write the resume row,
// resolve the catalog and albums, run the threads, retire, finish. Once the batch is started, each
// return goes through finish_lrcloud_scan, because otherwise the record would stay open.
void run_lrcloud_scan(const ServerState& state, const std::string& name,
                      const std::optional<std::vector<std::string>>& albums) {
    AppState* app = state.app();
    if (app == nullptr) return;
    RunningMark mark;
    clear_source_skips(state, name);
    app->processing_progress.with([](ProcessingProgress& progress) {
        progress.server_run = true;
        progress.index = 0;
        progress.total = 0;
        progress.current = std::string(LISTING_LABEL);
        progress.at = unix_seconds_now();
    });
    const std::string resume_key = lrcloud_key(name, albums);
    // Erasing the key both tests and consumes the mark, so a scan that was paused earlier starts
    // paused once.
    const bool paused = app->paused_resume_keys.with(
        [&](std::set<std::string>& keys) { return keys.erase(resume_key) > 0; });
    // The pause is put into the new batch record as it is set up, ahead of any worker, so the
    // worker loop finds it on its first look at the control.
    const std::uint64_t run_id = start_batch(app->work, "lrcloud", name, [&](BatchState& batch) {
        if (paused) {
            batch.status = BatchStatus::paused;
            batch.control = BatchControl::pause;
        }
        batch.resume_key = resume_key;
    });
    // Claimed before the resume row is written: a removed source keeps no row to come back by.
    const std::optional<SourceJobs::Claim> claim =
        claim_source_job(*app, name, source::SourceKind::lrcloud);
    // Without a claim no resume row has been written and no request sent. The empty batch is
    // closed and the next queued job gets its turn.
    if (!claim) {
        finish_lrcloud_scan(state, run_id, resume_key, 0, nullptr);
        try_dispatch_next(state);
        return;
    }
    {
        nlohmann::json work = nlohmann::json::object();
        // A null means the whole library, which differs from an empty list of albums.
        work["albums"] = albums ? nlohmann::json(*albums) : nlohmann::json(nullptr);
        work["name"] = name;
        auto writer = app->db.writer.lock();
        (void)begin(writer.conn(), resume_key, "lrcloud", work, "", 0,
                                  static_cast<std::int64_t>(unix_seconds_now()));
    }
    if (paused) note_control(state);

    // Also reports cancellation once another run owns the batch record, so a superseded scan stops
    // by itself. It locks the batch mutex, so it must not be called while that mutex is held.
    CancelCheck cancel = [app, run_id] {
        std::lock_guard lock(app->work.batch_mutex);
        return app->work.batch.run_id != run_id || app->work.batch.control == BatchControl::cancel;
    };
    // Ends the run before any thread exists. An error halts the batch and keeps it resumable;
    // nullopt stands for a cancellation, which finish_lrcloud_scan turns into the cancelled
    // status.
    auto early_end = [&](std::optional<ApiError> error) {
        if (error) halt_lrcloud_scan(state, *error);
        finish_lrcloud_scan(state, run_id, resume_key, 0, nullptr);
    };
    auto cloud = client(state);
    if (!cloud) return early_end(ApiError::of(ApiError::Kind::SignInRequired));
    auto catalog_id = cloud->catalog_id(cancel);
    if (!catalog_id) {
        if (catalog_id.error().kind == ApiError::Kind::Cancelled) return early_end(std::nullopt);
        return early_end(catalog_id.error());
    }
    {
        auto writer = app->db.writer.lock();
        (void)writer->execute("UPDATE catalogs SET provider_ref = ? WHERE name = ?",
                              {*catalog_id, name});
    }
    // Unset means no restriction, while an empty set lets nothing through. The two must stay
    // distinct: if every chosen album is gone, the scan queues no photos instead of the whole
    // library.
    std::optional<std::unordered_set<std::string>> filter;
    if (albums) {
        filter.emplace();
        for (const auto& album : *albums) {
            auto ids = cloud->album_asset_ids(*catalog_id, album, cancel);
            if (ids) {
                filter->insert(ids->begin(), ids->end());
                continue;
            }
            // An album deleted in the cloud is passed over and the others are still scanned. Other
            // errors end the run, since a filter with albums missing would leave photos out
            // unnoticed.
            if (ids.error().kind == ApiError::Kind::NotFound) continue;
            if (ids.error().kind == ApiError::Kind::Cancelled) return early_end(std::nullopt);
            return early_end(ids.error());
        }
    }
    // Taken before the threads start, so photos ingested by this run are not in it and
    // retire_vanished does not consider them.
    auto known = known_photos(*app, name);
    applog::durable(fmt::format("BATCH STARTED (lrcloud) \u2014 {}{}, {} photo(s) already known",
                                common::debug_quoted(name), albums ? " (album-scoped)" : "",
                                known.size()));
    const char* env = std::getenv("WRENLO_LRCLOUD_WORKERS");
    const std::uint32_t workers =
        lrcloud_worker_count(env ? std::optional<std::string_view>(env) : std::nullopt);

    ScanRun run{state, run_id, resume_key, name, *catalog_id, *cloud, cancel};
    run.album_filter = std::move(filter);
    run.known = std::move(known);
    std::optional<ApiResult<void>> outcome;
    bool mirror_failed = false;
    std::optional<std::string> failure;
    std::mutex failure_mutex;
    // Wraps a thread body, because an exception that leaves a std::jthread ends the process. The
    // first failure is kept and later ones are dropped. The body is captured by copy, as the
    // lambda passed in is a temporary that is gone before the thread runs.
    auto guarded = [&](auto&& body) {
        return [&, body] {
            try {
                body();
            } catch (const std::exception& e) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = e.what();
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = "unknown exception";
            }
        };
    };
    {
        // Leaving this block joins the lister and all workers. After it, failure, outcome and
        // mirror_failed can be read without a lock, and run may be destroyed.
        std::vector<std::jthread> threads;
        threads.emplace_back(guarded([&] { lister(run, outcome, mirror_failed); }));
        for (std::uint32_t i = 0; i < workers; ++i)
            threads.emplace_back(guarded([&] { lrcloud_worker_loop(run); }));
    }
    if (failure) {
        // The batch must not stay running with nobody behind it.
        halt_internal(state, *failure);
        finish_lrcloud_scan(state, run_id, resume_key, run.downloaded.load(), &run.skips);
        state.send_ui(DataChanged{});
        return;
    }
    // Needs a listing that ran to its end without error and a scan of the whole library. After a
    // cancelled or failed listing, absence from the mirror proves nothing.
    if (outcome && *outcome && !albums) retire_vanished(run, mirror_failed);
    // Logged before the batch reads as finished, so whoever sees it done finds the line.
    applog::scan_log(fmt::format(
        "lrcloud scan {} complete: {}/{} ingested ({} workers), {} MB downloaded",
        common::debug_quoted(name), run.processed.load(), run.queued.load(), workers,
        megabytes(run.downloaded.load())));
    finish_lrcloud_scan(state, run_id, resume_key, run.downloaded.load(), &run.skips);
    state.send_ui(DataChanged{});
}

// Starts the scan on its own thread and returns at once. The name and albums are moved into the
// thread's function, so they outlive this call.
void spawn_lrcloud_scan(const ServerState& state, std::uint64_t dispatched_run,
                        std::string name, std::optional<std::vector<std::string>> albums) {
    // Counted from here, so that the scan is never seen as over before its thread has started.
    ++scans_running_counter();
    const bool started = start_runner_thread(
        state, "lrcloud", dispatched_run,
        [state, name = std::move(name), albums = std::move(albums)] {
            run_lrcloud_scan(state, name, albums);
            --scans_running_counter();
        });
    // The thread's function will not run, so its decrement has to be made here.
    if (!started) --scans_running_counter();
}

// Picks the scope and queues a scan. An explicit selection is used for this scan without being
// saved, no selection falls back to the stored scope, and whole clears the stored scope, so that
// later rescans without a selection cover the whole library too.
nlohmann::json rescan(const ServerState& state, std::string_view catalog, bool whole,
                      const std::vector<std::string>& selection,
                      const std::optional<BatchChain>& chain) {
    AppState* app = state.app();
    if (app == nullptr) return {{"ok", false}, {"error", "unavailable"}};
    std::optional<std::vector<std::string>> albums;
    if (!whole && !selection.empty()) {
        albums = album_ids(selection);
    } else if (!whole) {
        albums = stored_scope(*app, catalog);
    } else {
        auto writer = app->db.writer.lock();
        (void)writer->execute("UPDATE catalogs SET import_scope = NULL WHERE name = ?",
                              {std::string(catalog)});
    }
    const std::uint64_t id = state.enqueue_batch_in_chain(
        "lrcloud", std::string(catalog), LrCloud{std::string(catalog), albums}, chain);
    try_dispatch_next(state);
    // Asked after the dispatch attempt, so it tells whether the job is still waiting and not
    // whether it was accepted.
    return {{"ok", true}, {"name", std::string(catalog)}, {"queued", app->work.is_queued(id)}};
}

} // namespace server
