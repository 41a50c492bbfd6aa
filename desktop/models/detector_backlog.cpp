// The detector backlog query and the job that analyses the waiting photos once a detector loads.
#include "desktop/models/detector_backlog.hpp"

#include "core/common/contained.hpp"
#include "core/common/pixel_bytes.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/image_source/decode.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "desktop/ingest/aesthetics_store.hpp"
#include "desktop/ingest/rerun_replace.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/server/ui_events.hpp"
#include "desktop/thumbnails/display_build.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace server {
namespace {

std::atomic<std::size_t> backlog_threads{0};

/// The side a stored thumbnail is decoded at: the thumbnail's own, which covers the detector's input.
constexpr std::uint32_t backlog_thumb_side = 800;

/// Clears the single-flight flag on every way out of the job.
struct DetectorFlight {
    std::atomic<bool>& running;
    ~DetectorFlight() { running.store(false); }
};

/// Upright RGBA pixels of a waiting photo.
struct BacklogPixels {
    common::PixelBytes rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// The photo's pixels from its file through the folder ingest's decoder (any format it reads, so
/// that boxes and focus scores come out as an ingest with a detector would store them), else from
/// its stored thumbnail; nothing when neither decodes.
std::optional<BacklogPixels> backlog_pixels(const DetectorBacklogPhoto& photo) {
    if (photo.lr_path && !photo.lr_path->empty()) {
        if (auto decoded = image_source::decode_image_file(std::filesystem::path(*photo.lr_path)))
            return BacklogPixels{std::move(decoded->rgba), decoded->width, decoded->height};
    }
    if (photo.thumbnail_path && !photo.thumbnail_path->empty()) {
        auto bytes = read_whole_file(std::filesystem::path(*photo.thumbnail_path));
        if (!bytes) return std::nullopt;
        if (auto decoded = inference::decode_jpeg_bytes_scaled(*bytes, backlog_thumb_side))
            return BacklogPixels{std::move(decoded->image.pixels), decoded->image.width,
                                 decoded->image.height};
    }
    return std::nullopt;
}

Result<void> count_attempt(AppState& app, std::int64_t image_id) {
    auto guard = app.db.writer.lock();
    auto done = guard->execute(
        "UPDATE images SET detector_attempts = COALESCE(detector_attempts, 0) + 1 WHERE id = ?",
        {image_id});
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

/// One photo: its attempt counted first (so that an unreadable photo stops waiting at the cap),
/// then read, detected and stored. True when its boxes were stored.
bool analyse_waiting_photo(const ServerState& state, AppState& app,
                           const DetectorBacklogPhoto& photo, bool& found_boxes) {
    if (auto counted = count_attempt(app, photo.image_id); !counted) {
        stderr_line(fmt::format("[wrenlo] detector backlog {}: {}", photo.lr_id,
                                counted.error().message));
        return false;
    }
    auto pixels = backlog_pixels(photo);
    if (!pixels) {
        stderr_line(fmt::format("[wrenlo] detector backlog {}: neither the thumbnail nor the "
                                "file can be read",
                                photo.lr_id));
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<Result<std::vector<inference::Detection>>> found;
    // Detector runs of all callers take turns on the slot's lock.
    app.detector.with([&](const std::shared_ptr<inference::DetectorSession>& detector) {
        if (!detector) return;
        found = inference::run_rtdetr_sync(detector, pixels->rgba, pixels->width, pixels->height);
    });
    if (!found) return false; // the detector went away: the next load starts the job again
    perf_log(fmt::format(
        "stage=rtdetr_backlog infer_ms={:.1f} lr_id={}",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        photo.lr_id));
    if (!*found) {
        stderr_line(fmt::format("[wrenlo] detector backlog {}: {}", photo.lr_id,
                                found->error().message));
        return false;
    }
    Result<void> stored = [&] {
        auto guard = app.db.writer.lock();
        auto replaced = rerun_replace_detections(guard.conn(), photo.image_id, **found);
        // The boxes' focus as ingest scores it, on the pixels the detector saw.
        if (replaced)
            (void)store_aesthetics_for_image(guard.conn(), photo.lr_id, pixels->rgba,
                                             pixels->width, pixels->height, true);
        return replaced;
    }();
    if (!stored) {
        stderr_line(fmt::format("[wrenlo] detector backlog {}: {}", photo.lr_id,
                                stored.error().message));
        return false;
    }
    found_boxes = found_boxes || !(*found)->empty();
    state.send_ui(DetectionsChanged{photo.lr_id});
    return true;
}

} // namespace

Result<std::vector<DetectorBacklogPhoto>> detector_backlog(db::Connection& conn) {
    auto rows = conn.execute(
        "SELECT id, lr_id, thumbnail_path, lr_path FROM images WHERE analyzed_at IS NULL AND "
        "COALESCE(detector_attempts, 0) < ? AND (thumbnail_path IS NOT NULL OR lr_path IS NOT "
        "NULL) ORDER BY id",
        {detector_attempt_cap});
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<DetectorBacklogPhoto> photos;
    photos.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lr_id = rows->get_text(r, 1);
        if (!id || !lr_id) continue;
        photos.push_back({*id, std::move(*lr_id), rows->get_text(r, 2), rows->get_text(r, 3)});
    }
    return photos;
}

bool run_detector_backlog(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return true;
    if (app->detector_backlog_running.exchange(true)) return false;
    DetectorFlight flight{app->detector_backlog_running};
    if (!app->detector.get()) return true;

    Result<std::vector<DetectorBacklogPhoto>> photos = [&] {
        auto guard = app->db.writer.lock();
        return detector_backlog(guard.conn());
    }();
    if (!photos) {
        stderr_line(
            fmt::format("[wrenlo] detector backlog query error: {}", photos.error().message));
        return true;
    }
    if (photos->empty()) return true;
    stderr_line(fmt::format("[wrenlo] detector backlog: analysing {} photo(s) stored without a "
                            "detector",
                            photos->size()));
    // Not background writes: its photos are analysed as an ingest would, and the views show them
    // at once.
    app->passes.begin(detector_backlog_pass, photos->size());
    std::size_t analysed = 0;
    bool found_boxes = false;
    for (const DetectorBacklogPhoto& photo : *photos) {
        // What one photo throws (memory run out on its file included) ends its work alone.
        auto done = common::contained(
            [&] { return analyse_waiting_photo(state, *app, photo, found_boxes); });
        if (!done)
            stderr_line(
                fmt::format("[wrenlo] detector backlog {}: {}", photo.lr_id, done.error().message));
        if (done && *done) ++analysed;
        app->passes.advance(detector_backlog_pass, 1);
    }
    app->passes.end(detector_backlog_pass);
    stderr_line(fmt::format("[wrenlo] detector backlog complete ({} of {} photo(s) analysed)",
                            analysed, photos->size()));
    // The new boxes are named by the species engine when it is loaded.
    if (found_boxes) (void)run_bioclip_backlog(state);
    return true;
}

void resume_detector_backlog(const ServerState& state) {
    backlog_threads.fetch_add(1);
    std::thread([state] {
        (void)run_detector_backlog(state);
        backlog_threads.fetch_sub(1);
    }).detach();
}

std::size_t detector_backlog_threads() {
    return backlog_threads.load();
}

} // namespace server
