// Fresh running batch records.
#include "desktop/batch/batch_start.hpp"

#include "desktop/batch/batch_state.hpp"

#include <mutex>
#include <utility>

namespace server {

// Status and control are set as a pair, so a batch that starts paused also tells its runner to
// wait.
BatchState running_batch(std::string kind, std::string name, std::uint64_t run_id, bool paused) {
    BatchState fresh;
    fresh.status = paused ? BatchStatus::paused : BatchStatus::running;
    fresh.control = paused ? BatchControl::pause : BatchControl::run;
    fresh.kind = std::move(kind);
    fresh.name = std::move(name);
    fresh.started_at = unix_seconds_now();
    fresh.run_id = run_id;
    return fresh;
}

// The lock covers the id, `fill` and the replacement, so other holders of it never see a
// half-filled record. `fill` therefore must not take the batch lock itself.
std::uint64_t start_batch(WorkQueue& work, std::string kind, std::string name,
                          const std::function<void(BatchState&)>& fill) {
    std::lock_guard lock(work.batch_mutex);
    const std::uint64_t run_id = work.batch_run_counter.fetch_add(1);
    BatchState fresh = running_batch(std::move(kind), std::move(name), run_id);
    if (fill) fill(fresh);
    work.batch = std::move(fresh);
    return run_id;
}

} // namespace server
