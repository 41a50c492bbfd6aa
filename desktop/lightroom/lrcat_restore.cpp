// The restore of a direct catalog analysis that the last exit interrupted.
#include "desktop/lightroom/lrcat_restore.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/resume_work.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

namespace server {
namespace {

/// Whether an interrupted direct analysis may be queued again: its catalog and previews must
/// be reachable, and it must have made progress since the last start-up that restored it (a
/// scan that keeps crashing the application is not restored forever). Records the progress
/// seen now in the row's work. Logs every refusal.
bool restore_lrcat_may_run(const ServerState& state, AppState& app, InterruptedBatch& row,
                           std::int64_t now) {
    const std::string name = restore_text(row.work, "name").value_or("");
    const bool direct =
        app.settings.with([](const ServerSettings& s) { return s.lr_direct_analysis; });
    std::optional<std::string> path;
    if (direct && !common::trim_ascii(name).empty()) path = lrcat_path_for(state, name);
    if (!path || !lrcat::direct_available(*path)) {
        applog::durable(fmt::format("BATCH NOT RESUMED (lrcat) — {}: the direct analysis cannot "
                                    "run (catalog or previews unavailable)",
                                    name));
        return false;
    }
    const std::int64_t since = restore_count(row.work, "since").value_or(0);
    auto guard = app.db.writer.lock();
    const auto done = static_cast<std::int64_t>(analysed_since(guard.conn(), name, since).size());
    if (const auto before = restore_count(row.work, "restored_at_done");
        before && done <= *before) {
        (void)guard->execute("UPDATE batch_resume SET control = ?, updated_at = ? WHERE key = ?",
                             {std::string("cancel"), now, row.key});
        applog::durable(fmt::format("BATCH NOT RESUMED (lrcat) — {}: no progress since the last "
                                    "launch resumed it ({} done)",
                                    name, done));
        return false;
    }
    row.work["restored_at_done"] = done;
    (void)guard->execute("UPDATE batch_resume SET work = ? WHERE key = ?",
                         {row.work.dump(), row.key});
    return true;
}

} // namespace

std::optional<RestoredJob> restore_lrcat(const ServerState& state, InterruptedBatch& row,
                                         std::int64_t now) {
    AppState* app = state.app();
    if (app == nullptr || !restore_lrcat_may_run(state, *app, row, now)) return std::nullopt;
    auto name = restore_text(row.work, "name");
    if (!name) return std::nullopt;
    LightroomScope scan;
    scan.catalog = *name;
    scan.scope = restore_text(row.work, "scope").value_or("new");
    scan.selection = restore_selection(row.work).value_or(lrcat::LrSelection{});
    RestoredJob job;
    job.kind = "lr";
    job.label = *name;
    job.progress = "interrupted direct analysis";
    job.names_a_part = restore_names_a_part(row.work);
    job.work = std::move(scan);
    return job;
}

} // namespace server
