// Re-runs: the end of a run once its workers are done — the batch's outcome, the durable line,
// the resume row settled and the next batch dispatched.
#include "desktop/rerun/rerun_steps.hpp"
#include "desktop/rerun/rerun.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>

namespace server {

namespace {
// Closes a run: its progress is switched off, the batch's final state is chosen under
// `batch_mutex` from the control asked of it, then the outcome is logged, the resume row settled
// and the next batch dispatched. A run whose id is no longer the batch's stops early and leaves
// all of that to the batch now in place. A counter raised on scope exit lets tests wait for the
// true end of a run.
std::atomic<std::uint64_t> rerun_ends_counted{0};

struct CountRerunEnd {
    ~CountRerunEnd() { rerun_ends_counted.fetch_add(1); }
};
} // namespace

std::uint64_t rerun_ends_for_tests() { return rerun_ends_counted.load(); }

void rerun_end(RerunRun& run) {
    // Declared first, so destroyed last: the count rises after the dispatch below, and on the
    // early return too.
    const CountRerunEnd counted;
    AppState& app = *run.state.app();
    app.rerun_progress.with([&](RerunProgress& p) {
        if (p.run_id != run.run_id) return;
        p.updated_at = 0;
        p.active = false;
    });
    std::string reason;
    std::string outcome;
    std::string held_key;
    BatchStatus status = BatchStatus::done;
    BatchControl control = BatchControl::run;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    {
        // The values needed later are copied out, so logging, settling and dispatching run without
        // this lock.
        std::lock_guard lock(app.work.batch_mutex);
        BatchState& batch = app.work.batch;
        if (batch.run_id != run.run_id) {
            stderr_line(fmt::format("[wrenlo] rerun complete: {} images", run.processed.load()));
            return;
        }
        switch (batch.control) {
        case BatchControl::run:
            batch.status = BatchStatus::done;
            // Photos that were not counted do not show in the end: 47 of 50 becomes 50/50. A total
            // of 0 leaves `done` as it is.
            if (batch.total != 0) batch.done = batch.total;
            outcome = "done";
            break;
        case BatchControl::cancel:
            batch.status = BatchStatus::cancelled;
            // The cancel is used up here, so `settle` receives `cancelled` with control `run`; a
            // pause keeps its control.
            batch.control = BatchControl::run;
            outcome = "cancelled";
            break;
        case BatchControl::pause:
            batch.status = BatchStatus::paused;
            outcome = "paused";
            break;
        }
        status = batch.status;
        control = batch.control;
        reason = batch.reason;
        done = batch.done;
        total = batch.total;
        held_key = batch.resume_key;
    }
    applog::durable(fmt::format("BATCH DONE (rerun, reason={}) — {} {}/{}",
                                reason.empty() ? "none" : applog::escape_control(reason), outcome,
                                done, total));
    if (!run.resume_key.empty() && run.resume_key == held_key)
        settle(run.state, run.resume_key, status, control);
    stderr_line(fmt::format("[wrenlo] rerun complete: {} images", run.processed.load()));
    try_dispatch_next(run.state);
}

} // namespace server
