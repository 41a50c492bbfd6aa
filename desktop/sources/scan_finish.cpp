// The shared end of source batches.
#include "desktop/sources/scan_finish.hpp"

#include "core/source_scan/file_facts.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/ingest/dop_stat.hpp"

namespace server {

void finish_source_batch(const ServerState& state, std::uint64_t generation) {
    AppState* app = state.app();
    if (app == nullptr) return;
    {
        auto writer = app->db.writer.lock();
        (void)writer->exec("CHECKPOINT");
    }
    app->scan_progress.with([](ScanProgress& progress) {
        progress.running = false;
        progress.updated_at = 0;
    });
    // The heartbeat counts photo progress as live for 30 s after its last report; once the
    // batch is over no photo is in progress, and the pages stop showing the run at once.
    app->processing_progress.with([](ProcessingProgress& progress) {
        if (!progress.server_run) progress.clear();
    });
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        if (batch.run_id != generation) return;
        if (batch.control == BatchControl::cancel) {
            batch.status = BatchStatus::cancelled;
        } else {
            batch.status = BatchStatus::done;
            if (batch.total != 0) batch.done = batch.total;
        }
        batch.control = BatchControl::run;
    }
    try_dispatch_next(state);
}

std::string dop_sig_now(const std::string& path) {
    return source_scan::sidecar_sig_of(dop_stat(path));
}

} // namespace server
