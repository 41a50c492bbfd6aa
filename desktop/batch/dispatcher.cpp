// The job dispatcher.
#include "desktop/batch/dispatcher.hpp"

#include "core/applog/applog.hpp"
#include "core/inference/detector.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/batch/work_runners.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>
#include <mutex>

namespace server {
namespace {

// Turns the front job of the queue into the running batch, or restarts a refused one, and hands
// its work to a runner. Both entry points change the batch under batch_mutex, give it a new run_id
// and call start_work once their locks are released. That order matters: a job without a runner
// ends through end_batch_at_once, which locks batch_mutex and dispatches again.
std::mutex starter_mutex;
LrStepStarter lr_step_starter; // empty: the built-in step

void start_work(const ServerState& state, AppState& app, const QueuedWork& work,
                std::string_view kind, std::uint64_t run_id) {
    // Runners start outside every lock and are never awaited.
    if (const auto* lr = std::get_if<LightroomScope>(&work)) {
        LrStepStarter starter;
        {
            // Copied under the lock and called after it, so a starter may itself call
            // set_lr_step_starter.
            std::lock_guard lock(starter_mutex);
            starter = lr_step_starter;
        }
        if (starter) {
            starter(state, *lr, run_id);
            return;
        }
    }
    // The table is indexed by the position of the alternative held in the QueuedWork variant, so
    // its order must follow that of the variant.
    if (const WorkStarter& start = app.work_runners.starters[work.index()]) {
        start(state, work, kind, run_id);
        return;
    }
    // A job whose runner this build does not have ends at once, so the queue moves on.
    end_batch_at_once(state, app, run_id, fmt::format("{}: not available in this build", kind));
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
            // The summary is taken and logged without batch_mutex. Another thread may start a
            // batch meanwhile, which is why active() is asked again below.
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
        // Lock order is batch_mutex, queue_mutex, then running_mutex or chain_mutex, one at a
        // time. Code that nests them otherwise can deadlock with this.
        std::lock_guard queue_lock(work.queue_mutex);
        if (work.queue.empty()) return;
        const QueueEntry& front = work.queue.front();
        const auto& may_start = app->work_runners.front_may_start;
        // Asked while batch_mutex and queue_mutex are held. A refusal leaves the queue untouched.
        if (may_start && !may_start(state, front)) return;
        // From here front refers to a moved-from entry that the next line removes; read started
        // instead.
        started = std::move(work.queue.front());
        work.queue.pop_front();
        {
            std::lock_guard running_lock(work.running_mutex);
            work.running_work = started->work;
        }
        {
            std::lock_guard chain_lock(work.chain_mutex);
            // A job without a chain clears the one left by the job before it.
            if (started->chain)
                work.active_chain =
                    ActiveChain{std::string(started->kind), started->source, *started->chain};
            else
                work.active_chain.reset();
        }
        run_id = work.batch_run_counter.fetch_add(1);
        work.batch = running_batch(std::string(started->kind), started->source, run_id);
    }
    start_work(state, *app, started->work, started->kind, run_id);
}

bool run_refused_again(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    WorkQueue& work = app->work;
    std::optional<QueuedWork> again;
    std::string kind;
    std::uint64_t run_id = 0;
    {
        std::lock_guard batch_lock(work.batch_mutex);
        if (!work.batch.refused || work.batch.status != BatchStatus::paused) return false;
        {
            std::lock_guard running_lock(work.running_mutex);
            again = work.running_work;
        }
        // The refused job is the one the dispatcher started last: its work is the running one.
        const auto* folder = again ? std::get_if<Folder>(&*again) : nullptr;
        // Nothing has changed up to here, so a false answer leaves the batch paused as it was.
        if (folder == nullptr || folder->catalog != work.batch.name) return false;
        // Copied out because start_work reads it after batch_mutex is released.
        kind = work.batch.kind;
        run_id = work.batch_run_counter.fetch_add(1);
        work.batch = running_batch(kind, work.batch.name, run_id);
    }
    start_work(state, *app, *again, kind, run_id);
    return true;
}

} // namespace server
