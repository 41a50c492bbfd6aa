// The job dispatcher.
#include "desktop/batch/dispatcher.hpp"

#include "core/applog/applog.hpp"
#include "core/inference/detector.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/lr_dispatch_step.hpp"
#include "desktop/batch/lr_reacquire.hpp"
#include "desktop/batch/reacquire_files.hpp"
#include "desktop/batch/rerun.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/google/google_source.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/metadata/metadata_batch.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/independent_ingest.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/lrcloud/cloud_scan.hpp"

#include <fmt/format.h>
#include <mutex>

namespace server {
namespace {

std::mutex starter_mutex;
LrStepStarter lr_step_starter; // empty: the built-in step

/// Whether a plug-in fed Lightroom job at the front may start now.
bool lr_front_may_start(const ServerState& state, AppState& app, const QueueEntry& entry) {
    if (std::holds_alternative<ReacquireLightroom>(entry.work)) return true;
    if (const auto* lr = std::get_if<LightroomScope>(&entry.work); lr && lr->catalog)
        return true;
    if (lr_is_connected(state)) return true;
    const bool direct =
        app.settings.with([](const ServerSettings& s) { return s.lr_direct_analysis; });
    if (!direct) return false;
    const std::optional<std::string> path = app.lr_catalog_path.get();
    return path && !path->empty() && lrcat::direct_available(*path);
}

} // namespace

void set_lr_step_starter(LrStepStarter starter) {
    std::lock_guard lock(starter_mutex);
    lr_step_starter = std::move(starter);
}

void try_dispatch_next(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return;
    WorkQueue& work = app->work;
    {
        std::unique_lock lock(work.batch_mutex);
        if (!work.batch.active()) {
            lock.unlock();
            if (auto summary = inference::take_detector_segment_summary())
                applog::durable(*summary);
        }
    }
    std::optional<QueueEntry> started;
    std::uint64_t run_id = 0;
    {
        std::lock_guard batch_lock(work.batch_mutex);
        if (work.batch.active()) return;
        std::lock_guard queue_lock(work.queue_mutex);
        if (work.queue.empty()) return;
        const QueueEntry& front = work.queue.front();
        if (front.kind == "lr" && !lr_front_may_start(state, *app, front)) return;
        started = std::move(work.queue.front());
        work.queue.pop_front();
        {
            std::lock_guard running_lock(work.running_mutex);
            work.running_work = started->work;
        }
        {
            std::lock_guard chain_lock(work.chain_mutex);
            if (started->chain)
                work.active_chain =
                    ActiveChain{std::string(started->kind), started->source, *started->chain};
            else
                work.active_chain.reset();
        }
        run_id = work.batch_run_counter.fetch_add(1);
        work.batch = running_batch(std::string(started->kind), started->source, run_id);
    }
    // Runners start outside every lock and are never awaited.
    if (const auto* lr = std::get_if<LightroomScope>(&started->work)) {
        LrStepStarter starter;
        {
            std::lock_guard lock(starter_mutex);
            starter = lr_step_starter;
        }
        if (starter)
            starter(state, *lr, run_id);
        else
            start_lr_dispatch_step(state, *lr, run_id);
        return;
    }
    if (const auto* rerun = std::get_if<Rerun>(&started->work)) {
        start_rerun_batch(state, *rerun, run_id);
        return;
    }
    if (const auto* again = std::get_if<ReacquireLightroom>(&started->work)) {
        start_lr_reacquire(state, again->source, again->ids);
        return;
    }
    const std::string_view kind = started->kind;
    if (const auto* files = std::get_if<ReacquireFiles>(&started->work)) {
        start_runner_thread(state, kind, run_id, [state, job = *files]() mutable {
            run_reacquire_files(state, std::move(job.source), std::move(job.ids));
        });
        return;
    }
    if (const auto* folder = std::get_if<Folder>(&started->work)) {
        start_runner_thread(state, kind, run_id, [state, job = *folder] {
            run_source_scan(state, job.catalog, job.root, job.full, job.scope);
        });
        return;
    }
    if (const auto* loose = std::get_if<Independent>(&started->work)) {
        start_runner_thread(state, kind, run_id,
                            [state, job = *loose] { run_independent_ingest(state, job.paths); });
        return;
    }
    if (const auto* meta = std::get_if<Metadata>(&started->work)) {
        // The job carries the source's kind text and the selection's node texts.
        start_runner_thread(state, kind, run_id, [state, job = *meta] {
            run_metadata_batch(state, job.source, source::from_kind(job.mode),
                               lrcat::LrSelection{job.ids});
        });
        return;
    }
    if (const auto* pick = std::get_if<GooglePick>(&started->work)) {
        spawn_google_pick_ingest(state, run_id, *pick);
        return;
    }
    if (const auto* cloud = std::get_if<LrCloud>(&started->work)) {
        spawn_lrcloud_scan(state, run_id, cloud->album, cloud->ids);
        return;
    }
    // A job whose runner this build does not have ends at once, so the queue moves on.
    end_batch_at_once(state, *app, run_id, fmt::format("{}: not available in this build", kind));
}

} // namespace server
