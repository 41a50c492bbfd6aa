// The Lightroom batch's progress reports.
#include "desktop/batch/batch_progress.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/work_runners.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {
namespace {

// Takes progress reports from the Lightroom plug-in and folds them into the shared batch record
// under its lock. Scan reports count while no total is known, progress reports then move the
// counters, and the done report closes the batch. Reports that do not fit the current batch are
// answered as successes and dropped, as are those that arrive without an application state.
Response progress_ok() {
    return Response::json(200, R"({"ok":true})");
}

} // namespace

Result<Response> handle_batch_scan_progress(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::uint64_t scanned = query.required_uint64("scanned");
    const std::uint64_t total = query.required_uint64("total");
    if (auto read = query.finish(); !read) return read.error().response();
    AppState* app = state.app();
    if (app == nullptr) return progress_ok();
    std::lock_guard lock(app->work.batch_mutex);
    BatchState& batch = app->work.batch;
    // Once a total is known the scan phase is over, so a late scan report can no longer change
    // these fields.
    if (batch.status == BatchStatus::running && batch.kind == "lr" && batch.total == 0) {
        batch.scanned = scanned;
        batch.scan_total = total;
        batch.lr_progress_at = unix_seconds_now();
    }
    return progress_ok();
}

Result<Response> handle_batch_progress(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::uint64_t total = query.required_uint64("total");
    const std::uint64_t done = query.required_uint64("done");
    const std::uint64_t skipped = query.uint64("skipped").value_or(0);
    const std::uint64_t sent = query.uint64("sent").value_or(0);
    if (auto read = query.finish(); !read) return read.error().response();
    AppState* app = state.app();
    if (app == nullptr) return progress_ok();
    std::lock_guard lock(app->work.batch_mutex);
    BatchState& batch = app->work.batch;
    if (batch.active() && batch.kind == "lr") {
        // A zero total means unknown here and must not erase a total already received.
        if (total != 0) batch.total = total;
        // Reports may arrive out of order, so done never goes back: 40 followed by a late 35 stays
        // 40. The sent and skipped counts take the latest report as it is, with 0 for a missing
        // value.
        batch.done = std::max(batch.done, done);
        batch.sent = sent;
        batch.skipped = skipped;
    }
    return progress_ok();
}

Result<Response> handle_batch_done(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return progress_ok();
    // Counted before the batch lock: the count waits for the read gate.
    const auto& analyzed_count = app->work_runners.analyzed_count;
    // Without a counter the count is 0, so the growth computed below is 0 as well.
    const std::uint64_t count = analyzed_count ? analyzed_count(state) : 0;
    std::lock_guard lock(app->work.batch_mutex);
    BatchState& batch = app->work.batch;
    // Only the plug-in's own batch ends here; a late report must not end a scan or re-run
    // whose workers still run.
    if (batch.kind != "lr") return progress_ok();
    // The plug-in's stop is part of a planned restart here, so the batch stays open and its
    // counters are kept.
    if (batch.recycling_lr || batch.recovering_lr)
        return Response::json(200, R"({"ignored":"lr restart in progress","ok":true})");
    if (batch.status != BatchStatus::cancelled) {
        batch.status = BatchStatus::done;
        batch.control = BatchControl::run;
        if (batch.total != 0) {
            // A known total is taken as reached, even when the last progress report fell short of
            // it.
            batch.done = batch.total;
        } else {
            // The comparison keeps the unsigned subtraction from wrapping when photos were removed
            // meanwhile. With 100 at the start and 130 now the growth is 30, which replaces a done
            // of 20 but not one of 45.
            const std::uint64_t grown =
                count > batch.analyzed_at_start ? count - batch.analyzed_at_start : 0;
            batch.done = std::max(batch.done, grown);
        }
    }
    // Logged for a cancelled batch too, whose status and counters were left as they stood.
    applog::durable(fmt::format("BATCH DONE (lr) — {} {}/{}, master_reads={}",
                                status_word(batch.status), batch.done, batch.total,
                                batch.master_reads));
    return progress_ok();
}

Result<Response> handle_processing_done(ServerState& state, const Request&) {
    if (AppState* app = state.app())
        app->processing_progress.with([](ProcessingProgress& p) { p.clear(); });
    return progress_ok();
}

} // namespace server
