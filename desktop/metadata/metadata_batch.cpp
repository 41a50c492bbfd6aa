// The metadata batch of a folder source.
#include "desktop/metadata/metadata_batch.hpp"

#include "core/applog/applog.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/stem_batch.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/home/stacks/meta_rev.hpp"
#include "desktop/ingest/contained_photo_work.hpp"
#include "desktop/ingest/photo_cull_signals.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/sources/local_scope_ids.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/sources/source_metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace server {
namespace {

// Bounds how long one transfer to the database holds the removal gate and the writer, and so how
// soon a pause or cancel is noticed. With 2500 photos read, the write loop takes turns of 1000,
// 1000 and 500.
constexpr std::size_t kMetaChunk = 1000;

using MetaMap = std::unordered_map<std::string, image_source::PhotoMeta>;

// An empty result means the photo is left out of this batch without being counted as failed; an
// exception is caught by the caller's containment and counted instead.
std::optional<image_source::PhotoMeta> read_one_source_meta(const MetaWorkItem& item) {
    const std::filesystem::path path(item.path);
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing, which would count the photo
    // as failed; an error here is treated like an absent file.
    if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
    const auto sidecar = xmp::find_sidecar_path(path);
    if (!sidecar) {
        // Left for the next batch rather than read as if no photo owned the stem.
        stderr_line(fmt::format("[wrenlo] metadata refresh sidecar {}: {}",
                                applog::escape_control(item.path),
                                applog::escape_control(sidecar.error().message)));
        return std::nullopt;
    }
    if (metadata_read_for_tests) metadata_read_for_tests(item);
    auto read = raw_read::read_for_analysis(path);
    if (!read) return std::nullopt;
    // Camera facts and cull signals come from the same bytes, so the photo is read from disk once.
    image_source::PhotoMeta meta = image_source::metadata_from_bytes(read->bytes, path);
    const xmp::CullSignals cull = photo_cull_signals(path, read->bytes, meta);
    meta.color_label = cull.label;
    // `cull.rating` is used only when `has_rating` is set, which keeps "no rating" distinct from a
    // rating of zero.
    meta.rating = cull.has_rating ? std::optional<std::int32_t>(cull.rating) : std::nullopt;
    // A position found through the sidecar replaces both coordinates together, so latitude and
    // longitude never come from two origins. Without one, the coordinates taken from the photo's
    // own bytes stand.
    if (auto position = xmp::read_gps(*sidecar)) {
        meta.lat = static_cast<float>(position->latitude);
        meta.lon = static_cast<float>(position->longitude);
    }
    return meta;
}

/// The stored (lr_id, path) pairs of the catalog whose lr_id is a target and path not empty.
std::vector<MetaWorkItem> metadata_work_list(AppState& app, std::string_view catalog,
                                             const std::set<std::string>& targets) {
    std::vector<MetaWorkItem> items;
    // The pooled reader is held until this function returns; the photo files are read afterwards,
    // without it.
    auto reader = app.db.read_pool.lock();
    auto rows = reader.conn().execute(
        "SELECT lr_id, COALESCE(lr_path,'') FROM images WHERE catalog = ?", {catalog});
    if (!rows) return items;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto path = rows->get_text(r, 1);
        if (!id || !path || path->empty() || !targets.contains(*id)) continue;
        items.push_back(MetaWorkItem{std::move(*id), std::move(*path)});
    }
    return items;
}

// Uses the steady clock, so a change of the system time during the batch does not distort the
// duration.
double metadata_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

SourceMetaRead read_source_metadata(const ServerState& state, std::string_view catalog,
                                    const std::vector<MetaWorkItem>& items) {
    SourceMetaRead out;
    // `failed` and `next` are atomics shared by the readers; `out_mutex` guards `out.meta` alone.
    std::atomic<std::uint64_t> failed{0};
    std::mutex out_mutex;
    std::atomic<std::size_t> next{0};
    const std::size_t count = std::max<std::size_t>(1, scan_workers());
    // Each folder is listed, and the library asked for its stems' owners, once for the batch.
    xmp::StemBatch folders;
    {
        // The vector lives in its own block because destroying the jthreads joins them. Only after
        // that block are `failed` and `out` read without the lock, and the locals captured by
        // reference outlive every reader.
        std::vector<std::jthread> readers;
        readers.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            readers.emplace_back([&] {
                const xmp::StemBatchScope scope(folders);
                for (;;) {
                    // Hands each index to exactly one reader. Every reader also draws one index
                    // past the end before it stops: with 3 items and 8 readers the counter
                    // finishes at 11.
                    const std::size_t index = next.fetch_add(1);
                    if (index >= items.size()) return;
                    const MetaWorkItem& item = items[index];
                    auto meta =
                        contained_photo_work(state, catalog, item.lr_id, "folder", item.path,
                                             [&] { return read_one_source_meta(item); });
                    // Two levels of optional: an empty outer one is a read that threw, an empty
                    // inner one a file that could not be used. Of 10 items with 1 throwing and 2
                    // missing on disk, `meta` gets 7 entries and `failed` is 1.
                    if (!meta) failed.fetch_add(1);
                    if (!meta || !*meta) continue;
                    std::lock_guard lock(out_mutex);
                    out.meta.insert_or_assign(item.lr_id, std::move(**meta));
                }
            });
    }
    out.failed = failed.load();
    return out;
}

void finish_metadata_batch(std::uint64_t generation, const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Runs before the generation check, so it happens even when a newer batch has taken over the
    // state.
    checkpoint_and_idle_progress(*app);
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        // A newer batch owns the state by now: its status and control stay as they are, and
        // neither the event nor the dispatch is sent from here.
        if (batch.run_id != generation) return;
        // Anything but a cancel ends as done, including a pause asked for after the last chunk and
        // a batch that carries a `halted` reason.
        batch.status =
            batch.control == BatchControl::cancel ? BatchStatus::cancelled : BatchStatus::done;
        // Cleared so that the finished batch does not leave a cancel or pause request standing.
        batch.control = BatchControl::run;
    }
    state.send_ui(DataChanged{});
    try_dispatch_next(state);
}

// Works in two phases: all target photos are read from disk first, then the results are written
// chunk by chunk. A pause or cancel asked for during the reading therefore takes effect before the
// first chunk, not earlier.
void run_metadata_batch(const ServerState& state, std::string_view catalog, source::SourceKind kind,
                        const lrcat::LrSelection& selection) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const auto start = std::chrono::steady_clock::now();
    app->processing_progress.with([](ProcessingProgress& progress) {
        progress.server_run = true;
        progress.index = 0;
        progress.total = 0;
        progress.current.reset();
        progress.at = unix_seconds_now();
    });
    const std::uint64_t generation = start_batch(app->work, "metadata", std::string(catalog));
    // Changes the batch state only while it still carries this run's id, so a late update cannot
    // land in the counters of a newer batch.
    auto still_ours = [&](auto&& fn) {
        std::lock_guard lock(app->work.batch_mutex);
        if (app->work.batch.run_id == generation) fn(app->work.batch);
    };

    const std::unordered_set<std::string> known = known_lr_ids(state, catalog);
    const bool scoped = !selection.is_empty();
    std::set<std::string> targets;
    // Without a selection every known photo is a target. With one, the targets are the ids in its
    // scope that are also known; if the scope cannot be worked out the set stays empty, so nothing
    // is read rather than the whole source.
    if (!scoped) {
        targets.insert(known.begin(), known.end());
    } else if (auto inside = local_scope_ids(state, catalog, selection.nodes)) {
        for (const std::string& id : *inside)
            if (known.contains(id)) targets.insert(id);
    }

    if (kind != source::SourceKind::folder) {
        scan_log(fmt::format("metadata refresh {:?} : lecture impossible ({})", catalog,
                             "not_a_local_source"));
        still_ours([](BatchState& batch) { batch.halted = "not_a_local_source"; });
        // The finishing step still runs, so that the progress is reset and the next queued job can
        // start.
        finish_metadata_batch(generation, state);
        return;
    }

    const SourceMetaRead found =
        read_source_metadata(state, catalog, metadata_work_list(*app, catalog, targets));
    const MetaMap& read = found.meta;
    const auto countries = geo::country_lookup_of(app->geo_index);
    still_ours([&](BatchState& batch) {
        // The total counts the photos actually read, not the targets, so `done` can reach it.
        // `skipped` holds the reads that threw; files left out silently appear in neither.
        batch.total = read.size();
        batch.skipped = found.failed;
    });
    app->processing_progress.with([&](ProcessingProgress& progress) {
        progress.total = read.size();
        progress.at = unix_seconds_now();
    });

    std::uint64_t updated = 0;
    std::uint64_t positions = 0;
    std::uint64_t processed = 0;
    std::uint64_t failed_chunks = 0;
    auto entry = read.begin();
    while (entry != read.end()) {
        // Pause, cancel and newer batches are honoured between chunks only.
        for (;;) {
            // Copied under the lock, so the decision and the sleep below do not hold
            // `batch_mutex`.
            BatchControl control;
            {
                std::lock_guard lock(app->work.batch_mutex);
                // Leaves without the finishing step, because the batch state and the progress now
                // belong to another run.
                if (app->work.batch.run_id != generation) return;
                control = app->work.batch.control;
            }
            // Chunks already written stay written; a cancel only stops the ones that remain.
            if (control == BatchControl::cancel) {
                finish_metadata_batch(generation, state);
                return;
            }
            if (control == BatchControl::run) break;
            // Keeps the progress timestamp current while the batch is paused, about every 300 ms.
            app->processing_progress.with(
                [](ProcessingProgress& progress) { progress.at = unix_seconds_now(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        MetaMap chunk;
        for (; entry != read.end() && chunk.size() < kMetaChunk; ++entry)
            chunk.insert(*entry);
        {
            // The gate is taken before the writer lock, and both end with this block, so neither
            // is held while the loop waits out a pause.
            std::unique_lock analysis(app->removal_gate);
            auto guard = app->db.writer.lock();
            auto counts = apply_source_metadata_with(guard.conn(), countries ? &*countries : nullptr,
                                                     catalog, chunk, false);
            if (counts) {
                updated += counts->first;
                positions += counts->second;
            } else {
                // A failing chunk does not stop the batch, but it keeps the source from being
                // marked at the end.
                stderr_line(fmt::format("[wrenlo] metadata refresh {:?} : tranche en échec ({})",
                                        catalog, counts.error().message));
                ++failed_chunks;
            }
        }
        // Failed chunks count as processed too, so the progress still reaches the total.
        processed += chunk.size();
        still_ours([&](BatchState& batch) { batch.done = processed; });
        app->processing_progress.with([&](ProcessingProgress& progress) {
            progress.index = processed;
            progress.at = unix_seconds_now();
        });
        state.send_ui(DataChanged{});
    }

    scan_log(fmt::format("metadata refresh {:?}: {} photo(s) visées, {} lues à la source, {} mises "
                         "à jour, {} position(s) en {:.0f} ms",
                         catalog, targets.size(), read.size(), updated, positions,
                         metadata_ms_since(start)));

    // Only a run over the whole source with no failed chunk may mark it; a selection says nothing
    // about the other photos. Reads that threw do not prevent the mark.
    bool mark = !scoped && failed_chunks == 0;
    if (mark) {
        auto found = source_kind_path(state, catalog);
        std::error_code ec;
        // When the folder cannot be reached, for instance on an unplugged drive, each photo looks
        // absent and is left out without an error. Checking the folder keeps such a run from
        // passing as a complete one.
        mark = found && found->path && std::filesystem::is_directory(*found->path, ec);
    }
    if (mark) {
        std::lock_guard lock(app->work.batch_mutex);
        // Catches a cancel or a newer batch that arrived after the last chunk. `batch_mutex` is
        // released before the writer is locked.
        mark =
            app->work.batch.run_id == generation && app->work.batch.control != BatchControl::cancel;
    }
    if (mark) {
        auto guard = app->db.writer.lock();
        stacks::mark_meta_rev(guard.conn(), catalog);
    }
    finish_metadata_batch(generation, state);
}

} // namespace server
