// The program's table of job runners, filled from the areas that do each kind of work, as the
// route table names the handlers.
#include "desktop/server/work_runners_table.hpp"

#include "core/lrcat/scope.hpp"
#include "core/source/source_kind.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/google/google_source.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/lightroom/analyzed_count.hpp"
#include "desktop/lightroom/lr_dispatch_step.hpp"
#include "desktop/lightroom/lr_front_wait.hpp"
#include "desktop/lightroom/lr_reacquire.hpp"
#include "desktop/lightroom/lrcat_restore.hpp"
#include "desktop/lrcloud/cloud_restore.hpp"
#include "desktop/lrcloud/cloud_scan.hpp"
#include "desktop/metadata/metadata_batch.hpp"
#include "desktop/models/model_slots.hpp"
#include "desktop/rerun/reacquire_files.hpp"
#include "desktop/rerun/rerun.hpp"
#include "desktop/rerun/rerun_restore.hpp"
#include "desktop/sources/independent_ingest.hpp"
#include "desktop/sources/source_scan_run.hpp"

namespace server {

WorkRunners program_work_runners() {
    WorkRunners runners;
    set_work_starter<LightroomScope>(
        runners, [](const ServerState& state, const LightroomScope& job, std::string_view,
                    std::uint64_t run_id) { start_lr_dispatch_step(state, job, run_id); });
    set_work_starter<Rerun>(runners,
                            [](const ServerState& state, const Rerun& job, std::string_view,
                               std::uint64_t run_id) { start_rerun_batch(state, job, run_id); });
    set_work_starter<ReacquireLightroom>(
        runners, [](const ServerState& state, const ReacquireLightroom& job, std::string_view,
                    std::uint64_t) { start_lr_reacquire(state, job.source, job.ids); });
    // The runners below run on a thread of their own that ends the batch when they return.
    set_work_starter<ReacquireFiles>(runners, [](const ServerState& state,
                                                 const ReacquireFiles& files, std::string_view kind,
                                                 std::uint64_t run_id) {
        start_runner_thread(state, kind, run_id, [state, job = files]() mutable {
            run_reacquire_files(state, std::move(job.source), std::move(job.ids));
        });
    });
    set_work_starter<Folder>(runners, [](const ServerState& state, const Folder& folder,
                                         std::string_view kind, std::uint64_t run_id) {
        start_runner_thread(state, kind, run_id, [state, job = folder] {
            run_source_scan(state, job.catalog, job.root, job.full, job.scope);
        });
    });
    set_work_starter<Independent>(runners, [](const ServerState& state, const Independent& loose,
                                              std::string_view kind, std::uint64_t run_id) {
        start_runner_thread(state, kind, run_id,
                            [state, job = loose] { run_independent_ingest(state, job.paths); });
    });
    set_work_starter<Metadata>(runners, [](const ServerState& state, const Metadata& meta,
                                           std::string_view kind, std::uint64_t run_id) {
        // The job carries the source's kind text and the selection's node texts.
        start_runner_thread(state, kind, run_id, [state, job = meta] {
            run_metadata_batch(state, job.source, source::from_kind(job.mode),
                               lrcat::LrSelection{job.ids});
        });
    });
    set_work_starter<GooglePick>(
        runners, [](const ServerState& state, const GooglePick& pick, std::string_view,
                    std::uint64_t run_id) { spawn_google_pick_ingest(state, run_id, pick); });
    set_work_starter<LrCloud>(runners, [](const ServerState& state, const LrCloud& cloud,
                                          std::string_view, std::uint64_t run_id) {
        spawn_lrcloud_scan(state, run_id, cloud.album, cloud.ids);
    });

    runners.restorers.emplace("rerun", restore_rerun);
    runners.restorers.emplace("lrcat", restore_lrcat);
    runners.restorers.emplace("lrcloud", restore_lrcloud);

    runners.front_may_start = lr_front_may_start;
    runners.analyzed_count = analyzed_count_active;
    runners.rearm_after_failures = rearm_bioclip_breaker;
    runners.models_ready = [](const ServerState& state) {
        return detector_available(state) && species_id_available(state);
    };
    return runners;
}

} // namespace server
