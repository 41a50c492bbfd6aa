// Selection and acquisition workers of a direct Lightroom catalog scan.
#include "desktop/lightroom/lrcat_scan_workers.hpp"

#include "core/common/contained.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/refresh_decision/refresh_decision.hpp"
#include "desktop/ingest/analysis_dump.hpp"
#include "desktop/ingest/contained_photo_work.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/lightroom/lrcat_pixels.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/ingest/skip_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <type_traits>

namespace server {
namespace {

// Sorts catalog rows into photos to analyse, known photos that only need their metadata refreshed
// and rows to leave alone, then runs a pool of threads that fetch pixels for the first group and
// hand them to frame ingest. The sorting compares what the images table holds for a photo with the
// preview index. The threads share one context, which must be filled before they start: they claim
// rows through its atomic counter and copy its totals into the batch state under the batch mutex.
// Once the threads have joined, the closing step sets the batch's final status, provided the batch
// still belongs to this scan.
enum class LrcatMode { all, metadata, refresh, standard };

// The match is exact and case-sensitive: "All" or an empty text gives the standard mode, not an
// error.
LrcatMode lrcat_mode_of(std::string_view mode) {
    if (mode == "all") return LrcatMode::all;
    if (mode == "metadata") return LrcatMode::metadata;
    if (mode == "refresh") return LrcatMode::refresh;
    return LrcatMode::standard;
}

// Previews are keyed by the catalog's local id, while known photos are looked up by global id.
// Absent means the index holds no preview for this photo.
std::optional<std::string> lrcat_current_digest(const lrcat::PreviewIndex& previews,
                                                std::int64_t id_local) {
    auto found = previews.find(id_local);
    if (found == previews.end()) return std::nullopt;
    return found->second.digest;
}

// The analysis dump of a catalog photo that no source could give pixels for.
void dump_lrcat_skip(const LrcatScanContext& ctx, const lrcat::LrcatPhoto& row,
                     const std::optional<lrcat::PreviewRef>& preview) {
    AppState* app = ctx.state.app();
    AnalysisDump dump;
    dump.tag = "direct";
    dump.id = row.id_global;
    if (row.path) dump.file_path = std::filesystem::path(*row.path);
    dump.how = "skip_no_pixels";
    dump.source_path = row.path.value_or("");
    if (preview) dump.orientation = preview->orientation.value_or("");
    // Without an app there are no settings to read, so the threshold keeps the dump's default.
    if (app != nullptr)
        dump.keep_threshold =
            app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    diag_dump_analysis(ctx.diag_dir, dump);
}

} // namespace

Result<KnownLrcatPhotos> read_known_lrcat_photos(db::Connection& conn, std::string_view catalog) {
    auto rows = conn.execute("SELECT lr_id, develop_sig, preview_digest FROM images WHERE "
                             "catalog = ?",
                             {catalog});
    if (!rows) return std::unexpected(rows.error());
    KnownLrcatPhotos known;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        // A row with a NULL id cannot be matched to a catalog photo. A NULL signature or digest is
        // kept as absent, which the selection treats differently from a value that has changed.
        if (!id) continue;
        known[*id] = KnownLrcatPhoto{rows->get_text(r, 1), rows->get_text(r, 2)};
    }
    return known;
}

namespace {

/// Where a row goes: 0 nowhere, 1 acquired, 2 metadata refresh only.
int lrcat_row_destination(LrcatMode m, const lrcat::LrcatPhoto& row, const KnownLrcatPhotos& known,
                          const lrcat::PreviewIndex& previews, bool skip_rejected) {
    // Tested before the mode, so even "all" leaves rejected rows out, and a known rejected photo
    // gets no metadata refresh either.
    if (skip_rejected && row.rejected) return 0;
    const KnownLrcatPhoto* stored = known.find(row.id_global);
    const bool is_known = stored != nullptr;
    switch (m) {
    case LrcatMode::all:
        return 1;
    case LrcatMode::metadata:
        // An unknown photo has no stored facts to refresh, and this mode acquires nothing.
        return is_known ? 2 : 0;
    case LrcatMode::refresh: {
        if (!is_known) return 1;
        // A known photo goes somewhere either way in this mode: to a new analysis, or to a
        // metadata refresh when none is needed.
        const bool needs = refresh_decision::direct_needs_analysis(
            true, stored->develop_sig, stored->preview_digest,
            lrcat_current_digest(previews, row.id_local));
        return needs ? 1 : 2;
    }
    case LrcatMode::standard:
        break;
    }
    if (!is_known) return 1;
    const auto& sig = stored->develop_sig;
    // "d:" is the prefix that `lrcat_acquire_photo` puts before the preview digest. A signature
    // that is absent or lacks it cannot be compared with a digest, so the photo is left as it is.
    if (!sig || !sig->starts_with("d:")) return 0;
    auto preview = previews.find(row.id_local);
    if (preview == previews.end()) return 0;
    // Dropping the two prefix characters leaves the stored digest: "d:abc1" against a current
    // "abc1" gives 0, against "abc2" gives 1.
    return std::string_view(*sig).substr(2) != preview->second.digest ? 1 : 0;
}

template <class Rows>
LrcatSelection select_lrcat_rows_from(Rows&& rows, std::string_view mode,
                                      const KnownLrcatPhotos& known,
                                      const lrcat::PreviewIndex& previews, bool skip_rejected) {
    const LrcatMode m = lrcat_mode_of(mode);
    // Destinations first, so each list is sized once: records this large are costly to move
    // again while a list grows.
    std::vector<std::uint8_t> to_of;
    to_of.reserve(rows.size());
    std::size_t acquired = 0, refreshed = 0;
    for (const auto& row : rows) {
        const int to = lrcat_row_destination(m, row, known, previews, skip_rejected);
        acquired += to == 1;
        refreshed += to == 2;
        to_of.push_back(std::uint8_t(to));
    }
    LrcatSelection out;
    out.refresh_meta.reserve(refreshed);
    // Chosen at compile time by the constness of the elements: the const overload skips this block
    // and copies rows, the rvalue overload compacts its own list here.
    if constexpr (!std::is_const_v<std::remove_reference_t<decltype(rows[0])>>) {
        // The acquired rows close up in place and the list becomes the answer: no second list
        // of large records to fill.
        std::size_t kept = 0;
        // With destinations 1, 0, 2, 1, row 0 stays, row 1 is passed over, row 2 moves to the
        // refresh list and row 3 moves into slot 1; `kept` ends at 2 and the last two slots are
        // erased. `kept` never passes `i`, so no row is overwritten before it has been read.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (to_of[i] == 2) out.refresh_meta.push_back(std::move(rows[i]));
            if (to_of[i] != 1) continue;
            // The test avoids moving a row onto itself while nothing has been dropped yet.
            if (kept != i) rows[kept] = std::move(rows[i]);
            ++kept;
        }
        rows.erase(rows.begin() + std::ptrdiff_t(kept), rows.end());
        out.acquire = std::move(rows);
        return out;
    }
    out.acquire.reserve(acquired);
    std::size_t at = 0;
    for (auto& row : rows) {
        // `at` must advance for dropped rows too, or later rows would take a neighbour's
        // destination.
        const int to = to_of[at++];
        if (to == 0) continue;
        auto& list = to == 1 ? out.acquire : out.refresh_meta;
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(row)>>)
            list.push_back(row);
        else
            list.push_back(std::move(row));
    }
    return out;
}

} // namespace

LrcatSelection select_lrcat_rows(const std::vector<lrcat::LrcatPhoto>& rows, std::string_view mode,
                                 const KnownLrcatPhotos& known, const lrcat::PreviewIndex& previews,
                                 bool skip_rejected) {
    return select_lrcat_rows_from(rows, mode, known, previews, skip_rejected);
}

LrcatSelection select_lrcat_rows(std::vector<lrcat::LrcatPhoto>&& rows, std::string_view mode,
                                 const KnownLrcatPhotos& known, const lrcat::PreviewIndex& previews,
                                 bool skip_rejected) {
    // A named rvalue reference is an lvalue, so the template receives a non-const reference and
    // works directly in the caller's vector.
    return select_lrcat_rows_from(rows, mode, known, previews, skip_rejected);
}

namespace {

/// One photo's pixels from the preview cache or its master file, handed to frame ingest; true
/// when the photo was skipped.
bool lrcat_acquire_photo(LrcatScanContext& ctx, const lrcat::LrcatPhoto& row) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<lrcat::PreviewRef> preview;
    // Workers read the shared maps without a lock, which holds only while nobody changes them.
    // `find` keeps to that, where `operator[]` could insert an entry.
    if (auto found = ctx.previews.find(row.id_local); found != ctx.previews.end())
        preview = found->second;
    const bool edited = ctx.edited.contains(row.id_local);
    const std::optional<std::string> path = row.path.optional();
    if (lrcat_acquire_photo_for_tests) lrcat_acquire_photo_for_tests(row);
    auto pixels =
        lrcat_acquire_pixels(ctx.previews_dir, preview, path, edited, ctx.skip_small_images);
    if (!pixels) {
        record_skip_detail(ctx.state, ctx.catalog, row.id_global, "no_pixels", "lrcat",
                           row.path.value_or(row.id_global), std::nullopt);
        if (ctx.diag_dump) dump_lrcat_skip(ctx, row, preview);
        return true;
    }
    // Counted as soon as the master was read, whatever ingest then makes of the frame.
    if (pixels->source == "master") ctx.master_reads.fetch_add(1);
    const std::string bucket = acq_bucket_from_lrcat_tag(pixels->source, path);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    perf_log(fmt::format("stage=lr_export_{} ms={:.1f} lr_id={}", bucket, ms, row.id_global));

    std::optional<std::string> make;
    if (auto found = ctx.camera_makes.find(row.id_local); found != ctx.camera_makes.end())
        make = found->second;
    AcquiredFrame frame;
    frame.meta = lrcat_direct_meta(row, std::move(make));
    frame.rgba = std::move(pixels->rgba);
    frame.width = pixels->width;
    frame.height = pixels->height;
    frame.color_label = row.color_label.optional();
    frame.rating = row.rating;
    frame.dump_origin.tag = "direct";
    frame.dump_origin.how = pixels->source;
    frame.dump_origin.source_path = pixels->signature;
    if (preview) frame.dump_origin.orientation = preview->orientation.value_or("");
    IngestIdentity identity;
    identity.path = path;
    // Standard mode later compares this text with the current preview digest, so the prefix must
    // stay the same in both places. Without a preview no signature is set.
    if (preview) identity.develop_sig = "d:" + preview->digest;
    identity.country = row.country.optional();
    identity.country_code = row.country_code.optional();
    identity.city = row.city.optional();
    identity.location = row.location.optional();
    identity.state = row.state.optional();
    identity.apply_iptc_place = true;
    const auto acquire_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    // A value in the result means ingest skipped the photo, hence `has_value` as the answer.
    return ingest_frame(ctx.state, ctx.catalog, ctx.session_id, row.id_global, std::move(frame),
                        std::move(identity), 800, row.id_global, acquire_ms, bucket, {})
        .has_value();
}

} // namespace

void lrcat_acquire_worker(LrcatScanContext& ctx) {
    AppState* app = ctx.state.app();
    if (app == nullptr) return;
    for (;;) {
        // Checked before a row is claimed, so a stop takes effect between photos and one already
        // begun is finished.
        if (!scan_batch_may_go_on(*app, ctx.generation)) return;
        // `fetch_add` gives each worker a different index. The counter may run past the selection
        // size, as every worker that finds no row left still adds one.
        const std::size_t index = ctx.next.fetch_add(1);
        if (index >= ctx.selection.size()) return;
        const lrcat::LrcatPhoto& row = ctx.selection[index];
        const auto photo_skipped = contained_photo_work(
            ctx.state, ctx.catalog, row.id_global, "lrcat", row.path.value_or(row.id_global),
            [&] { return lrcat_acquire_photo(ctx, row); });
        // An empty result, where the contained work gave no answer, counts as skipped just like an
        // explicit true.
        if (!photo_skipped || *photo_skipped) ctx.skipped.fetch_add(1);
        // `fetch_add` returns the earlier value, hence the 1. With 100 photos in the batch and 30
        // selected, `done` starts at 70 and the first photo finished reports 71.
        const std::uint64_t processed = ctx.done.fetch_add(1) + 1;
        app->processing_progress.with([&](ProcessingProgress& progress) {
            progress.index = processed;
            progress.total = ctx.total;
            progress.at = unix_seconds_now();
        });
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        // Tested under the mutex, so a worker of an older scan cannot write its counts into a
        // newer batch.
        if (batch.run_id == ctx.generation) {
            const std::uint64_t skipped = ctx.skipped.load();
            batch.done = processed;
            batch.skipped = skipped;
            batch.master_reads = ctx.master_reads.load();
            // Other workers may add skips after `processed` was taken, so `skipped` can be the
            // larger: 1 processed and 2 skipped gives 0 here, where the unsigned subtraction would
            // wrap.
            batch.sent = processed > skipped ? processed - skipped : 0;
        }
    }
}

void run_lrcat_workers(LrcatScanContext& ctx) {
    const std::size_t count = std::min<std::size_t>(scan_workers(), ctx.selection.size());
    // Destroying the vector joins the threads, so the function returns only when the workers are
    // done and `ctx` outlives their use of it.
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        // A failure outside one photo's work ends this worker alone; the others go on.
        threads.emplace_back(
            [&ctx] { (void)common::contained([&] { lrcat_acquire_worker(ctx); }); });
}

void finish_lrcat_scan(std::uint64_t generation, std::string_view resume_key,
                       const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return;
    checkpoint_and_idle_progress(*app);
    std::optional<std::pair<BatchStatus, BatchControl>> settled;
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        // A newer batch has taken over: its status and control are not this scan's to change.
        if (batch.run_id != generation) return;
        const bool cancelled = batch.control == BatchControl::cancel;
        batch.status = cancelled ? BatchStatus::cancelled : BatchStatus::done;
        // Brings the count up to the total even when a worker ended early; a cancelled batch keeps
        // the count it reached.
        if (!cancelled && batch.total != 0) batch.done = batch.total;
        // Saved before the reset below, because `settle` needs the control that was in force when
        // the scan ended.
        const BatchControl control = batch.control;
        batch.control = BatchControl::run;
        if (!resume_key.empty() && batch.resume_key == resume_key)
            settled = std::pair(batch.status, control);
    }
    // Works from the copied values, after the batch mutex has been released.
    if (settled) settle(state, resume_key, settled->first, settled->second);
}

} // namespace server
