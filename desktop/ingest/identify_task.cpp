// The detached identify task and the species stage's thumbnail re-read.
#include "desktop/ingest/identify_task.hpp"

#include "core/inference/jpeg.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/bioclip_attempts.hpp"
#include "desktop/ingest/classify_ahead.hpp"
#include "desktop/ingest/classify_photo.hpp"
#include "desktop/server/console.hpp"
#include "desktop/ingest/ingest_tracker.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace server {
namespace {

/// Runs one stage; whatever it throws is reported and swallowed so the task goes on.
template <class Fn> void run_identify_stage(std::string_view what, std::string_view lr_id, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        stderr_line(fmt::format("[wrenlo] identify {} failed for {}: {}", what, lr_id, e.what()));
    } catch (...) {
        stderr_line(fmt::format("[wrenlo] identify {} failed for {}", what, lr_id));
    }
}

void count_failed_attempt(const ServerState& state, std::string_view lr_id) {
    auto guard = state.app()->db.writer.lock();
    // Outside any transaction: a failure only leaves the count where it was.
    (void)bump_bioclip_attempts_for_image(guard.conn(), lr_id);
}

/// The species stage on the thumbnail the persist stage wrote: the stored file's own pixels,
/// decoded from its bytes in memory (the focus and crop measures are those of the stored
/// thumbnail), or the handler's pixels when the upload is that file. Bytes that do not decode
/// leave the stage to the file on disk.
void reclassify_image_from_written_thumb(const ServerState& state, std::string_view lr_id,
                                         WrittenThumb thumb, std::string_view hint,
                                         std::string_view prep_label, ClassifiedAhead* ahead) {
    double decode_ms = 0.0;
    if (!thumb.pixels) {
        const auto started = std::chrono::steady_clock::now();
        auto decoded = inference::decode_jpeg_bytes(std::span(
            reinterpret_cast<const std::uint8_t*>(thumb.jpeg.data()), thumb.jpeg.size()));
        decode_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              started)
                        .count();
        if (!decoded)
            return reclassify_image_from_thumb(state, lr_id, hint, std::nullopt, prep_label);
        thumb.pixels = std::move(*decoded);
    }
    std::string().swap(thumb.jpeg);
    reclassify_image_from_rgba(state, lr_id, thumb.pixels->pixels, thumb.pixels->width,
                               thumb.pixels->height, std::nullopt, decode_ms, prep_label, ahead);
}

/// The spawned tasks still running. Never destroyed: a task may end while the process exits.
struct RunningTasks {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

RunningTasks& running_tasks() {
    static auto* tasks = new RunningTasks;
    return *tasks;
}

/// Counts one spawned task in while it lives; counts it out, waking the waiters, when destroyed.
class RunningTask {
public:
    RunningTask() {
        std::lock_guard lock(running_tasks().mutex);
        ++running_tasks().count;
    }
    RunningTask(RunningTask&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    RunningTask(const RunningTask&) = delete;
    RunningTask& operator=(const RunningTask&) = delete;
    RunningTask& operator=(RunningTask&&) = delete;
    ~RunningTask() {
        if (!counted_) return;
        RunningTasks& tasks = running_tasks();
        {
            std::lock_guard lock(tasks.mutex);
            --tasks.count;
        }
        tasks.ended.notify_all();
    }

private:
    bool counted_ = true;
};

} // namespace

std::pair<std::uint32_t, std::uint32_t> identify_upload_size(const IdentifyWork& work) {
    if (work.upload_width == 0 || work.upload_height == 0) return {work.width, work.height};
    return {work.upload_width, work.upload_height};
}

bool identify_species_stage_runs(const AppState& app, const IdentifyWork& work) {
    return work.classify && app.settings.get().bioclip_enabled && app.encoder.get() != nullptr;
}

void run_identify_task(ServerState state, IdentifyWork work) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Declared first so that it is released last, after the tracker entry.
    rt::Semaphore::Permit ingest_permit = std::move(work.ingest_permit);
    IngestTracker tracker = IngestTracker::start(state, work.lr_id);
    tracker.stage(stage_persist_wait);
    // The thumbnail just written: the species stage starts from it instead of reading the file.
    std::optional<WrittenThumb> thumb;
    // The encoder calls of the species stage start on its pixels while the rows are stored,
    // holding one of the stage's permits when one is free (declared first, released last).
    rt::Semaphore::Permit species;
    std::future<ClassifiedAhead> ahead;
    std::optional<std::int64_t> stored_id;
    const WrittenThumbReady start_ahead = [&](const inference::RgbaImage& pixels) {
        if (!identify_species_stage_runs(*app, work)) return;
        species = app->species_permits.try_acquire();
        if (species) ahead = start_classify_ahead(state, pixels, work.detections);
        if (!ahead.valid()) species.release();
    };
    {
        rt::Semaphore::Permit persist = app->persist_permits.acquire();
        tracker.stage(stage_persist);
        run_identify_stage("persist", work.lr_id, [&] {
            stored_id = persist_identify_work(state, work, thumb, start_ahead);
        });
        // A photo whose row could not be stored has nothing to classify.
        if (!stored_id) return;
    }
    // The species stage needs only the thumbnail: a photo waiting for it holds nothing more.
    if (work.thumb_ahead.valid()) work.thumb_ahead.wait();
    work.thumb_ahead = {};
    work.rgba.reset();
    work.jpeg = std::string();
    if (!identify_species_stage_runs(*app, work)) return;

    const std::string hint =
        thumb_path_for(app->thumbs_dir, lrcat::safe_lr_id(work.lr_id), false).string();
    tracker.stage(stage_bioclip_wait);
    if (!species) species = app->species_permits.acquire();
    tracker.stage(stage_bioclip);
    run_identify_stage("classification", work.lr_id, [&] {
        // The row just stored: the stage reads its boxes by its id while the encoder calls
        // started ahead finish.
        ClassifiedAhead early;
        early.image_id = stored_id;
        if (ahead.valid())
            early.coming = std::make_shared<std::future<ClassifiedAhead>>(std::move(ahead));
        if (thumb)
            reclassify_image_from_written_thumb(state, work.lr_id, std::move(*thumb), hint,
                                                work.source, &early);
        else
            reclassify_image_from_thumb(state, work.lr_id, hint, std::nullopt, work.source);
    });
    state.send_ui(SpeciesIdentified{work.lr_id});
}

void spawn_identify_task(ServerState state, IdentifyWork work) {
    std::thread([state = std::move(state), work = std::move(work),
                 running = RunningTask()]() mutable {
        run_identify_task(std::move(state), std::move(work));
        // The task's copy of the state is gone (it moved into the call): only now is it done.
        RunningTask done = std::move(running);
    }).detach();
}

bool wait_identify_tasks_ended(std::chrono::milliseconds limit) {
    RunningTasks& tasks = running_tasks();
    std::unique_lock lock(tasks.mutex);
    return tasks.ended.wait_for(lock, limit, [&] { return tasks.count == 0; });
}

void reclassify_image_from_thumb(const ServerState& state, std::string_view lr_id,
                                 std::string_view thumb_hint, std::optional<float> min_confidence,
                                 std::optional<std::string_view> prep_label) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const std::filesystem::path path = thumb_read_path(app->thumbs_dir, lr_id, thumb_hint);
    auto bytes = read_thumb_bytes(path);
    if (!bytes) {
        stderr_line(fmt::format("[wrenlo] bioclip resume read {} ({}): {}", lr_id, path.string(),
                                bytes.error().message));
        count_failed_attempt(state, lr_id);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    auto decoded = inference::decode_jpeg_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    const double decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (!decoded) {
        stderr_line(fmt::format("[wrenlo] bioclip resume decode {}: {}", lr_id,
                                decoded.error().message));
        count_failed_attempt(state, lr_id);
        return;
    }
    reclassify_image_from_rgba(state, lr_id, decoded->pixels, decoded->width, decoded->height,
                               min_confidence, decode_ms, prep_label);
}

} // namespace server
