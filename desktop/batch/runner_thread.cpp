// Runner threads of batches and the end of a batch that cannot run.
#include "desktop/batch/runner_thread.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace server {
namespace {

// Starts a batch's body on its own thread and, when the thread is refused, ends that batch so the
// queue can go on. The run_id given at the start decides whether the batch may still be ended.
std::mutex starter_mutex;
std::function<void(std::function<void()>)> thread_starter; // empty: std::thread

} // namespace

void end_batch_at_once(const ServerState& state, AppState& app, std::uint64_t run_id,
                       const std::string& reason) {
    {
        std::lock_guard lock(app.work.batch_mutex);
        BatchState& batch = app.work.batch;
        // A newer run may have replaced this one; its state must not be overwritten, and nothing
        // is dispatched then.
        if (batch.run_id != run_id) return;
        batch.status = BatchStatus::done;
        batch.control = BatchControl::run;
        batch.halted = reason;
    }
    applog::durable(fmt::format("[batch] job ended at once — {}", reason));
    // Runs after the block above has released batch_mutex, which try_dispatch_next locks itself.
    try_dispatch_next(state);
}

bool start_runner_thread(const ServerState& state, std::string_view kind, std::uint64_t run_id,
                         std::function<void()> body) {
    std::function<void(std::function<void()>)> starter;
    {
        std::lock_guard lock(starter_mutex);
        starter = thread_starter;
    }
    // This covers the start only: body must handle its own exceptions, since those thrown on the
    // detached thread never reach this catch.
    try {
        if (starter)
            starter(std::move(body));
        else
            std::thread(std::move(body)).detach();
        // True means started, not finished.
        return true;
    } catch (const std::system_error& refused) {
        if (AppState* app = state.app())
            end_batch_at_once(
                state, *app, run_id,
                fmt::format("{}: the runner could not start ({})", kind, refused.what()));
        return false;
    }
}

void set_runner_thread_starter(std::function<void(std::function<void()>)> starter) {
    std::lock_guard lock(starter_mutex);
    thread_starter = std::move(starter);
}

} // namespace server
