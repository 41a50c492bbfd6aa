// The workers of a cloud scan: each takes an asset from the queue, downloads its analysis
// rendition, decodes it and hands it to the common photo ingest; whatever fails is a skip.
#include "desktop/lrcloud/cloud_scan.hpp"

#include "core/image_source/decode.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <chrono>
#include <span>
#include <thread>

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

/// The wanted long edge of an analysis rendition, and the frame's minimum.
constexpr std::uint32_t ANALYSIS_EDGE = 800;
// Used both as the pause between looks at a paused batch and as the limit of a queue wait, so an
// idle worker notices a cancel or pause within about this time.
constexpr std::chrono::milliseconds IDLE_STEP{300};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A view without a copy; the bytes must outlive the span.
std::span<const std::uint8_t> byte_span(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Counts a finished asset in the progress record and the batch.
void count_asset(ScanRun& run, std::uint64_t queued_then) {
    const std::uint64_t processed = run.processed.fetch_add(1) + 1;
    if (AppState* app = run.state.app()) {
        app->processing_progress.with([&](ProcessingProgress& progress) {
            progress.index = processed;
            progress.total = queued_then;
            progress.at = unix_seconds_now();
        });
        std::lock_guard lock(app->work.batch_mutex);
        if (app->work.batch.run_id == run.run_id) app->work.batch.done = processed;
    }
}

// Creates the session row when the first decoded asset needs it, so a scan with nothing to ingest
// adds none. The once flag makes concurrent workers wait for that one row and share its id.
std::int64_t session_of(ScanRun& run) {
    std::call_once(run.session_once,
                   [&] { run.session_id = lrcloud_scan_session(run.state, run.catalog); });
    return run.session_id;
}

// Tells the worker loop what to do next: count the asset and go on, go on without counting it, or
// leave the loop.
enum class ScanOutcome { counted, not_counted, stop };

// Takes one asset from download to ingest. A failure of this asset alone is noted as a skip and
// still counts as processed; only a lost sign-in halts the batch, and only a cancellation stops
// the worker.
ScanOutcome work_asset(ScanRun& run, const CloudAsset& asset) {
    const std::string lr_id = "lc:" + asset.id;
    const std::string label = asset.file_name.value_or(asset.id);
    const auto start = Clock::now();
    auto got = run.client.best_rendition(run.catalog_id, asset, ANALYSIS_EDGE, run.cancel);
    if (!got) {
        switch (got.error().kind) {
        case ApiError::Kind::SignInRequired:
            note_skip(run, lr_id, "lrcloud_reauth_required", label, std::nullopt);
            halt_lrcloud_scan(run.state, got.error());
            // Not counted as processed, because the halted batch keeps its rows for a resume and
            // this photo still has to be fetched.
            return ScanOutcome::not_counted;
        case ApiError::Kind::NotFound:
            note_skip(run, lr_id, "no_rendition", label, std::nullopt);
            return ScanOutcome::counted;
        case ApiError::Kind::Cancelled:
            return ScanOutcome::stop;
        default:
            note_skip(run, lr_id, "download_error", label, got.error().display());
            return ScanOutcome::counted;
        }
    }
    const std::string& bytes = got->bytes;
    run.downloaded.fetch_add(bytes.size());
    perf_log(fmt::format("stage=lrcloud_download ms={:.1f} bytes={} rendition={} lr_id={}",
                         ms_since(start), bytes.size(), path_name(got->kind),
                         lr_id));
    auto image = decode_rendition(bytes);
    if (!image) {
        note_skip(run, lr_id, "decode_error", label, image.error());
        return ScanOutcome::counted;
    }
    AcquiredFrame frame;
    frame.meta = photo_meta(asset, bytes);
    frame.rating = asset.rating;
    frame.width = image->width;
    frame.height = image->height;
    frame.rgba = std::move(image->rgba);
    IngestIdentity identity;
    if (asset.file_size) identity.file_size = static_cast<std::int64_t>(*asset.file_size);
    identity.develop_sig = asset.develop_sig;
    identity.source_row = source::SourceKind::lrcloud;
    // Built while frame still holds the image, since frame is moved into ingest_frame below. It
    // has its own copies of the client and ids and does not depend on this function's locals.
    auto hook = lrcloud_hires_refetch(run.client, run.catalog_id, asset.id, lr_id, frame.width,
                                      frame.height, run.cancel);
    const std::int64_t session = session_of(run);
    // Covers download, decoding and, for the asset that triggers it, the creation of the session
    // row.
    const auto acquire_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    auto skipped = ingest_frame(run.state, run.catalog, session, lr_id, std::move(frame),
                                std::move(identity), ANALYSIS_EDGE, label, acquire_ms,
                                std::nullopt, std::move(hook));
    // note_skip would record the same skip a second time, so only its two counters are repeated
    // here.
    if (skipped) {
        // Ingest has recorded the skip itself; the batch and the run count it.
        run.skips.add(*skipped);
        if (AppState* app = run.state.app()) {
            std::lock_guard lock(app->work.batch_mutex);
            if (app->work.batch.run_id == run.run_id) ++app->work.batch.skipped;
        }
    }
    return ScanOutcome::counted;
}

} // namespace

// Gives the control of this run's batch, or nullopt when the app is gone or another run has taken
// the record. Workers treat nullopt like a cancel, so they do not obey a control meant for another
// run.
std::optional<BatchControl> own_control(ScanRun& run) {
    AppState* app = run.state.app();
    if (app == nullptr) return std::nullopt;
    std::lock_guard lock(app->work.batch_mutex);
    if (app->work.batch.run_id != run.run_id) return std::nullopt;
    return app->work.batch.control;
}

// Records the skip with its details, then counts it in the run's tally, which feeds the closing
// log line, and in the batch if that still belongs to this run.
void note_skip(ScanRun& run, std::string_view lr_id, std::string_view reason,
               std::string_view label, std::optional<std::string_view> detail) {
    record_skip_detail(run.state, run.catalog, lr_id, reason, "lrcloud", label, detail);
    run.skips.add(reason);
    if (AppState* app = run.state.app()) {
        std::lock_guard lock(app->work.batch_mutex);
        if (app->work.batch.run_id == run.run_id) ++app->work.batch.skipped;
    }
}

// Returns the id of a new session row, or 0 when the app is gone or the insert fails. A failure
// here does not stop the scan.
std::int64_t lrcloud_scan_session(const ServerState& state, std::string_view catalog) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    auto writer = app->db.writer.lock();
    auto rows = writer->execute("INSERT INTO sessions (catalog, source, image_count) VALUES (?, "
                                "'lrcloud_scan', 0) RETURNING id",
                                {std::string(catalog)});
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

// Stops the whole batch for errors that would repeat for each photo. A lost sign-in also marks the
// account as not connected; other errors keep the connection and put their text into the reason.
void halt_lrcloud_scan(const ServerState& state, const ApiError& error) {
    std::string reason;
    if (error.kind == ApiError::Kind::SignInRequired) {
        set_connected(state, false);
        reason = "lrcloud_reauth_required";
    } else {
        reason = "lrcloud_unreachable: " + error.display();
    }
    halt_batch(state, reason, "Lightroom cloud no longer answers: every photo would fail the same way.");
}

// Starts from what the rendition's own bytes say and lets the cloud's values win where it has
// them. A field the cloud leaves out keeps the embedded value.
image_source::PhotoMeta photo_meta(const CloudAsset& asset, std::string_view bytes) {
    image_source::PhotoMeta meta =
        image_source::metadata_from_bytes(byte_span(bytes), "rendition.jpg");
    if (asset.capture_date) meta.captured_at = asset.capture_date;
    // Coordinates are replaced only as a pair, so a latitude from the cloud is not combined with a
    // longitude from the file.
    if (asset.latitude && asset.longitude) {
        meta.lat = static_cast<float>(*asset.latitude);
        meta.lon = static_cast<float>(*asset.longitude);
    }
    if (asset.camera_make) meta.camera_make = asset.camera_make;
    if (asset.camera_model) meta.camera_model = asset.camera_model;
    if (asset.lens) meta.lens = asset.lens;
    if (asset.rating) meta.rating = asset.rating;
    // Any orientation found in the rendition is dropped, so the returned metadata never carries
    // one.
    meta.orientation.reset();
    return meta;
}

std::expected<image_source::RgbaImage, std::string> decode_rendition(std::string_view bytes) {
    // The size is read from the header so that an oversized image is refused before memory is
    // spent on decoding it. If the header gives no size, the decoder decides.
    if (auto dims = jpeg_header_dims(byte_span(bytes))) {
        // Widened before multiplying: 65,535 × 65,535 is 4,294,836,225, which does not fit a
        // signed 32-bit integer.
        const std::uint64_t pixels = std::uint64_t(dims->first) * dims->second;
        if (pixels > MAX_RENDITION_PIXELS)
            return std::unexpected(fmt::format("rendition of {} × {} pixels is too large",
                                               dims->first, dims->second));
    }
    auto image = image_source::decode_image_bytes(byte_span(bytes), "rendition.jpg");
    if (!image) return std::unexpected(image.error().text());
    return std::move(*image);
}

// Runs on several threads over one queue until the batch is cancelled or replaced, or the queue is
// closed and empty. The control is read before each receive, so a pause or cancel takes effect
// between assets and does not leave a received one unprocessed.
void lrcloud_worker_loop(ScanRun& run) {
    for (;;) {
        const auto control = own_control(run);
        if (!control || *control == BatchControl::cancel) return;
        if (*control == BatchControl::pause) {
            // A closed, drained queue holds nothing a resume could give: the worker is done.
            if (run.queue.ended()) return;
            std::this_thread::sleep_for(IDLE_STEP);
            continue;
        }
        CloudAsset asset;
        AssetQueue::Wait waited;
        {
            // Only one worker waits on the queue at a time. The lock ends with the block, so
            // downloads and ingest still run in parallel.
            std::lock_guard lock(run.receive_mutex);
            waited = run.queue.receive_for(IDLE_STEP, asset);
        }
        if (waited == AssetQueue::Wait::ended) return;
        // A timeout only leads back to the control check; the lister may still be adding assets.
        if (waited == AssetQueue::Wait::timed_out) continue;
        const std::uint64_t queued_then = run.queued.load();
        if (lrcloud_worker_fault_for_tests) lrcloud_worker_fault_for_tests();
        switch (work_asset(run, asset)) {
        case ScanOutcome::stop: return;
        case ScanOutcome::not_counted: continue;
        case ScanOutcome::counted: count_asset(run, queued_then); break;
        }
    }
}

void AssetQueue::send(CloudAsset asset) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(asset));
    }
    // One new item needs one waiter, and notifying after the unlock lets it take the mutex at
    // once.
    ready_.notify_one();
}

// Ends one sender's part. The count stops at zero, so an extra call does no harm.
void AssetQueue::close_sender() {
    {
        std::lock_guard lock(mutex_);
        if (senders_ > 0) --senders_;
    }
    // Every waiter has to wake up, because the end of the queue concerns all of them and not just
    // one.
    ready_.notify_all();
}

// True only when no sender is left and nothing is waiting. An empty queue with an open sender may
// still receive assets.
bool AssetQueue::ended() {
    std::lock_guard lock(mutex_);
    return senders_ == 0 && items_.empty();
}

// Waits until there is an item, the last sender has closed, or the limit has passed. The predicate
// is tested under the lock, so spurious wakeups are absorbed.
AssetQueue::Wait AssetQueue::receive_for(std::chrono::milliseconds limit,
                                         CloudAsset& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return !items_.empty() || senders_ == 0; });
    // Items are tested before the closed state, so nothing queued is lost on closing: a closed
    // queue with two items answers got, got, ended.
    if (!items_.empty()) {
        out = std::move(items_.front());
        items_.pop_front();
        return Wait::got;
    }
    return senders_ == 0 ? Wait::ended : Wait::timed_out;
}

} // namespace server
