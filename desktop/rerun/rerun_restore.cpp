// The restore of a re-run that the last exit interrupted.
#include "desktop/rerun/rerun_restore.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/resume_work.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

namespace server {
namespace {

/// The re-run job a resume row describes.
Rerun restore_rerun_job(const nlohmann::json& work) {
    Rerun job;
    // Each text the row lacks gets a default, so an incomplete row still gives a usable job.
    job.label = restore_text(work, "label").value_or("Re-analysis");
    job.scope = restore_text(work, "scope").value_or("all");
    job.catalog = restore_text(work, "catalog");
    job.reason = restore_text(work, "reason").value_or("");
    job.selection = restore_selection(work).value_or(lrcat::LrSelection{});
    const auto queued_models = restore_text(work, "queued_models");
    std::optional<std::uint64_t> queued_at;
    if (work.is_object()) {
        auto it = work.find("queued_at");
        // A signed value passes only when it is not negative: converted to unsigned, -5 would
        // become an enormous time.
        if (it != work.end() && it->is_number_integer() &&
            (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
            queued_at = it->get<std::uint64_t>();
    }
    // The two belong together: a time without its models, or the reverse, is dropped.
    if (queued_at && queued_models) {
        job.queued_at = queued_at;
        job.queued_models = queued_models;
    }
    return job;
}

} // namespace

std::optional<RestoredJob> restore_rerun(const ServerState& state, InterruptedBatch& row,
                                         std::int64_t) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    // Photos done with other models cannot be continued with these, so any difference in the key
    // ends the resume, even at 990 of 1000.
    if (const std::string current = model_key(state); row.model != current) {
        {
            // The inner block releases the writer before the durable line is written.
            auto guard = app->db.writer.lock();
            forget(guard.conn(), row.key);
        }
        applog::durable(fmt::format("BATCH NOT RESUMED (rerun) — models changed ({} → {}), "
                                    "{}/{} done before",
                                    row.model, current, row.done, row.total));
        return std::nullopt;
    }
    Rerun rerun = restore_rerun_job(row.work);
    RestoredJob job;
    job.kind = "rerun";
    // Copied before the job is moved into `work` below.
    job.label = rerun.label;
    job.progress = fmt::format("{}/{} done before the quit", row.done, row.total);
    job.names_a_part = restore_names_a_part(row.work);
    job.work = std::move(rerun);
    return job;
}

} // namespace server
