// Re-runs: the start of a run — the photos of its scope and selection, its resume row opened or
// resumed, the batch state taken and the driver thread started.
#include "desktop/rerun/rerun.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/rerun/rerun_steps.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/sources/local_scope_ids.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

namespace server {
namespace {

// Photos of the scope that have both an id and a stored thumbnail. A failed query returns the same
// empty list as a scope with no match, so the caller can't tell them apart.
std::vector<RerunPhoto> rerun_select_photos(db::Connection& conn, std::string_view scope,
                                            const std::optional<std::string>& catalog) {
    // The "unvalidated" scope joins detections and yields one row per matching box: a photo with
    // three boxes to review would come back three times without DISTINCT.
    std::string sql =
        "SELECT DISTINCT i.lr_id, i.thumbnail_path " + std::string(rerun_from_where(scope));
    std::vector<db::Param> params;
    if (catalog) {
        sql += " AND i.catalog = ?";
        params.emplace_back(*catalog);
    }
    std::vector<RerunPhoto> photos;
    auto rows = conn.execute(sql, params);
    if (!rows) return photos;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto thumb = rows->get_text(r, 1);
        if (!id || !thumb) continue;
        photos.push_back(RerunPhoto{std::move(*id), std::move(thumb)});
    }
    return photos;
}

// Takes the job's catalog, then the open one, then a fixed text; an empty name counts as absent.
std::string rerun_label(AppState& app, const std::optional<std::string>& catalog) {
    if (catalog && !catalog->empty()) return *catalog;
    if (auto open = app.lr_open_catalog.get(); open && !open->empty()) return *open;
    return "Re-analysis";
}

} // namespace

// Each fragment names images `i` and ends inside its WHERE clause, so that a caller can append "
// AND ..." to it. A scope other than "unvalidated" takes every photo with a thumbnail.
std::string_view rerun_from_where(std::string_view scope) {
    if (scope == "unvalidated")
        return "FROM images i JOIN detections d ON d.image_id = i.id WHERE d.state = 'to_review' "
               "AND i.thumbnail_path IS NOT NULL";
    return "FROM images i WHERE i.thumbnail_path IS NOT NULL";
}

// Expects the batch state to carry `run_id` already: if another id is found there, no runner
// thread is started.
void start_rerun_batch(const ServerState& state, const Rerun& job, std::uint64_t run_id) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const std::string label = rerun_label(*app, job.catalog);
    // Explicit ids override the job's scope, catalog and selection: photos are looked up among all
    // those with a thumbnail, then cut down to the ids. A reset is honoured only for such a run.
    const bool by_ids = !job.lr_ids.empty();
    const std::string scope = by_ids ? std::string("all") : job.scope;
    const std::optional<std::string> catalog = by_ids ? std::nullopt : job.catalog;
    const lrcat::LrSelection selection = by_ids ? lrcat::LrSelection{} : job.selection;
    const bool reset = by_ids && job.reset;

    std::vector<RerunPhoto> photos;
    {
        // The writer is held for the query alone; the block ends before the selection is resolved.
        auto guard = app->db.writer.lock();
        photos = rerun_select_photos(guard.conn(), scope, catalog);
    }
    if (!selection.is_empty()) {
        std::set<std::string> designated;
        // The catalog path is tried only when the local lookup gives no result. If neither
        // applies, or there is no catalog, `designated` stays empty and the selection keeps no
        // photo instead of the whole scope.
        if (catalog) {
            if (auto local = local_scope_ids(state, *catalog, selection.nodes)) {
                designated = std::move(*local);
            } else if (auto path = lrcat_path_for(state, catalog)) {
                auto ids = resolve_lr_scope_ids(state, *path, selection);
                designated.insert(ids.begin(), ids.end());
            }
        }
        const std::size_t before = photos.size();
        std::erase_if(photos, [&](const RerunPhoto& p) { return !designated.contains(p.lr_id); });
        stderr_line(fmt::format("[wrenlo] rerun: sélection de {} élément(s) → {} photo(s) "
                                "désignée(s), {}/{} retenue(s)",
                                selection.nodes.size(), designated.size(), photos.size(), before));
    }
    if (by_ids) {
        const std::unordered_set<std::string> wanted(job.lr_ids.begin(), job.lr_ids.end());
        std::erase_if(photos, [&](const RerunPhoto& p) { return !wanted.contains(p.lr_id); });
    }

    // A run by ids has an empty key: no resume row is opened, nothing is skipped, and its photos
    // are counted without being recorded as done.
    const std::string key = by_ids ? std::string() : rerun_key(scope, catalog, selection);
    const std::string models = model_key(state);
    const std::int64_t now = static_cast<std::int64_t>(unix_seconds_now());
    // Taken before finished photos are removed, so it covers the whole run. With 100 photos of
    // which 30 are done, `total` stays 100, `already` becomes 30 and 70 are left for the workers.
    std::uint64_t total = photos.size();
    std::uint64_t already = 0;
    if (!key.empty()) {
        nlohmann::json work = nlohmann::json::object();
        work["scope"] = scope;
        work["catalog"] = catalog ? nlohmann::json(*catalog) : nlohmann::json(nullptr);
        work["reason"] = job.reason;
        work["selection"] = nlohmann::json{{"nodes", selection.nodes}};
        work["label"] = label;
        if (job.queued_models) {
            work["queued_at"] = job.queued_at.value_or(0);
            work["queued_models"] = *job.queued_models;
        }
        {
            std::lock_guard lock(app->work.chain_mutex);
            if (const auto& active = app->work.active_chain;
                active && active->kind == "rerun" && active->label == label)
                work["chain"] = chain_json(active->chain);
        }
        std::set<std::string> skip;
        {
            auto guard = app->db.writer.lock();
            // Photos analysed since the job was queued count as done only if the models are still
            // those it was queued with.
            if (job.queued_models && *job.queued_models == models && job.queued_at)
                skip = analysed_since_in(guard.conn(), catalog,
                                         static_cast<std::int64_t>(*job.queued_at));
            if (auto done = begin(guard.conn(), key, "rerun", work, models,
                                  static_cast<std::int64_t>(total), now))
                skip.insert(done->begin(), done->end());
        }
        std::erase_if(photos, [&](const RerunPhoto& p) { return skip.contains(p.lr_id); });
        // Measured by what was removed, not by the size of `skip`, which may hold ids outside this
        // selection.
        already = total - photos.size();
    }
    stderr_line(
        fmt::format("[wrenlo] rerun scope={} total={} already_done={}", scope, total, already));
    app->rerun_progress.set(
        RerunProgress{std::nullopt, already, total, static_cast<std::uint64_t>(now), true, run_id});

    // Erasing the key uses up the pause mark, so it holds for this start only.
    const bool paused =
        !key.empty() && app->paused_resume_keys.with(
                            [&](std::set<std::string>& keys) { return keys.erase(key) > 0; });
    bool replaced = false;
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        replaced = batch.run_id != run_id;
    }
    if (replaced) {
        // Another batch took the state before this one could start: leave it alone.
        app->rerun_progress.with([&](RerunProgress& p) {
            // The record may already belong to the other batch, whose activity must not be
            // cleared.
            if (p.run_id == run_id) p.active = false;
        });
        return;
    }
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        // Checked again in the same lock hold as the write, since the mutex was released after the
        // first check.
        if (batch.run_id != run_id) return;
        // Replaces the whole record, so the fields below must be set after it.
        batch = running_batch("rerun", label, run_id, paused);
        batch.reason = job.reason;
        batch.resume_key = key;
        batch.total = total;
        batch.done = already;
        batch.resumed_from = already;
        batch.started_at = static_cast<std::uint64_t>(now);
    }
    if (paused) note_control(state);
    applog::durable(fmt::format(
        "BATCH STARTED (rerun, reason={}) — {}, scope={}, {} photo(s){}{}",
        job.reason.empty() ? "none" : applog::escape_control(job.reason), label, scope, total,
        already != 0 ? fmt::format(", resumed at {}", already) : "", paused ? ", paused" : ""));

    // Shared with the runner thread and its workers, which outlive this call.
    auto run = std::make_shared<RerunRun>();
    run->state = state;
    run->run_id = run_id;
    run->photos = std::move(photos);
    // Starts at the photos already done, so that the count ends at `total` although `photos` holds
    // only the rest.
    run->processed = already;
    run->resume_key = key;
    run->total = total;
    run->reset = reset;
    run->concurrency = job.concurrency;
    start_runner_thread(state, "rerun", run_id, [run] { rerun_drive(run); });
}

} // namespace server
