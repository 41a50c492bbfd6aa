// The folder-scan job in its order of steps — reconcile, load, probe, walk, plan, apply, take
// over loose files, ingest and finish — and the offline check of POST /source/scan.
#include "desktop/sources/source_scan_run.hpp"

#include "core/common/text.hpp"
#include "core/source_health/io_class.hpp"
#include "core/source_health/reachability.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/home/stacks/meta_rev.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/ingest/stem_rejects.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/apple_photos.hpp"
#include "desktop/sources/scan_finish.hpp"
#include "desktop/sources/source_job_claim.hpp"
#include "desktop/sources/source_scan_steps.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

namespace server {

void run_source_scan(const ServerState& state, const std::string& catalog, const std::string& root,
                     bool full, const std::vector<std::string>& scope) {
    AppState* app = state.app();
    if (app == nullptr) return;
    clear_source_skips(state, catalog);
    forget_gone_stem_rejects(state, catalog);
    app->scan_progress.set(ScanProgress{true, 0, 0, std::nullopt, unix_seconds_now()});
    const std::uint64_t generation = start_batch(
        app->work, "folder", catalog, [&](BatchState& fresh) { fresh.source_path = root; });
    // Claimed once the batch is this job's, so that a removal's cancel from now on reaches it.
    const std::optional<SourceJobs::Claim> claim =
        claim_source_job(*app, catalog, source::SourceKind::folder);
    if (!claim) {
        finish_source_batch(state, generation);
        return;
    }
    const ScanJob job{state, *app, catalog, root, generation, common::debug_quoted(catalog)};

    // 4. Exclusions first, so that a walk never sees photos of a folder excluded meanwhile.
    std::vector<std::string> excluded;
    const bool reconciled =
        scan_reconcile(job, "source scan {}: exclusions not reconciled ({})", &excluded);
    scan_purge_retired(job);

    // 5-8. Stored photos, with their index, read while the folder is walked; an unreadable
    // list would make every file look new.
    ScanKnown stored;
    ScanTree tree = scan_walk_beside_load(job, stored, excluded);
    if (stored.error) {
        const std::string reason = "database_error: " + stored.error->message;
        scan_refuse(job,
                    fmt::format("source scan {} REFUSÉ — photos connues illisibles ({})",
                                job.quoted, reason),
                    reason);
        return;
    }
    const std::vector<source_scan::KnownFile>& known = stored.files;
    const source_scan::KnownIndex& index = *stored.index;
    if (known.empty()) {
        auto writer = app->db.writer.lock();
        stacks::mark_meta_rev(*writer, catalog);
    }

    // 7. Probe (run beside the walk); the walk is dropped when the source is not usable.
    if (const auto& problem = stored.problem) {
        const std::string reason =
            std::string(source_health::io_class_text(problem->io_class)) + ": " + problem->message;
        scan_refuse(job,
                    fmt::format("source scan {} REFUSÉ — source inutilisable ({}) ; {} photos "
                                "connues auraient été retirées",
                                job.quoted, reason, known.size()),
                    reason);
        return;
    }

    // 9-11. Root check, identities and pairs, all looking the stored photos up in one index.
    std::optional<ScanWalk> walked = scan_walk(job, index, std::move(tree));
    if (!walked) return;

    // 12-14. Plan and plausibility.
    std::uint64_t diff_ms = 0;
    std::optional<source_scan::ScanPlan> planned = scan_plan(job, index, *walked, full, diff_ms);
    if (!planned) return;
    source_scan::ScanPlan& plan = *planned;
    const auto ingest_clock = ScanClockNow::now();
    if (!reconciled && !excluded.empty()) scan_hold_excluded(job, known, excluded, plan);
    scan_after_plan_hook();

    // 15-20. Scope, moves, retirements, refreshes, loose files taken over.
    scan_apply_scope(job, scope, plan);
    scan_apply_moves(job, plan);
    scan_restore(job, full, plan);
    scan_retire(job, plan);
    const std::uint64_t reanalysed = scan_refresh(job, plan);
    scan_take_loose(job, plan);

    // 21. Ingest and finish.
    IngestPhase phase;
    phase.ingest = std::move(plan.ingest);
    phase.held_away = std::move(plan.held_away);
    phase.left_out = std::move(plan.left_out);
    phase.refreshes = plan.refresh.size();
    phase.reanalysed = reanalysed;
    phase.partners = std::move(walked->partners);
    phase.excluded = std::move(excluded);
    phase.moved = plan.moves.size();
    phase.retired = plan.retire.size();
    phase.unchanged = plan.unchanged;
    phase.photos = walked->files.size();
    phase.walk_ms = walked->walk_ms;
    phase.diff_ms = diff_ms;
    phase.ingest_clock = ingest_clock;
    scan_ingest_phase(job, std::move(phase));
}

bool source_scan_offline(const ServerState& state, source::SourceKind kind,
                         std::string_view catalog, const std::optional<std::string>& root) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    if (kind == source::SourceKind::apple) {
        std::vector<std::string> sample;
        {
            auto reader = app->db.read_pool.lock();
            sample = apple_online_sample(*reader, catalog);
        }
        return !apple_source_online(sample);
    }
    if (kind == source::SourceKind::folder && root && !root->empty()) {
        const std::filesystem::path path(*root);
        source_health::Reachability::refresh(app->reachability, {path},
                                             std::chrono::milliseconds(150));
        return !app->reachability->reachable(path);
    }
    return false;
}

} // namespace server
