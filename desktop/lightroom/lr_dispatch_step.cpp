// The Lightroom dispatch step.
#include "desktop/lightroom/lr_dispatch_step.hpp"

#include "desktop/batch/runner_thread.hpp"

#include "core/common/text.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/lightroom/lr_batch_start.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/lightroom/lrcat_scan.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <thread>

namespace server {
namespace {

// Starts a queued Lightroom job in one of two ways: a direct scan of the catalog file, or a batch
// fed by the plug-in. The direct way is tried first when the setting allows it and falls through
// to the plug-in when a name, path or previews are lacking. A job naming a catalog may then need a
// catalog switch and a wait until the plug-in reports it. The `run_id` ties the step to its batch
// and is checked again after waiting, because another batch may have taken over by then.
constexpr int CATALOG_WAIT_ATTEMPTS = 60;
// Together with the 60 attempts this allows 60 x 3 = 180 seconds of pauses.
constexpr std::chrono::seconds CATALOG_WAIT_PAUSE{3};

/// The plug-in reports catalog `name` open and its heartbeat is fresh.
bool plugin_on_catalog(const ServerState& state, AppState& app, const std::string& name) {
    // Both halves are needed: the stored name alone does not show that the plug-in is still
    // answering.
    return app.lr_open_catalog.get() == name && lr_is_connected(state);
}

/// Whether the batch still belongs to this step.
bool lr_step_still_ours(AppState& app, std::uint64_t run_id) {
    std::lock_guard lock(app.work.batch_mutex);
    return app.work.batch.run_id == run_id;
}

void run_lr_dispatch_step(const ServerState& state, LightroomScope job,
                          std::uint64_t run_id) {
    AppState* app = state.app();
    if (app == nullptr) return;
    lrcat::LrSelection selection = job.selection;
    // Only a job with a named catalog and an implicit scope has its selection worked out here. If
    // that throws, the job goes on with a default selection instead of being stopped.
    if (job.catalog && job.implicit_scope) {
        try {
            selection = implicit_lr_scope(state, *job.catalog);
        } catch (const std::exception&) {
            selection = {};
        }
    }

    if (app->settings.with([](const ServerSettings& s) { return s.lr_direct_analysis; })) {
        std::optional<std::string> name = job.catalog;
        std::optional<std::string> path;
        // Without a named catalog, name and path both come from the app state; otherwise the path
        // is looked up by name.
        if (!job.catalog) {
            name = app->lr_open_catalog.get();
            path = app->lr_catalog_path.get();
        } else {
            path = lrcat_path_for(state, job.catalog);
        }
        if (name && path && !path->empty()) {
            if (lrcat::direct_available(*path)) {
                // From here the scan has the job, so the plug-in path must not run as well.
                spawn_lrcat_scan(state, *name, *path, job.scope, selection);
                return;
            }
            std::cerr << fmt::format("[wrenlo] lrcat direct unavailable for {} (no previews.db) "
                                     "— using the plugin path\n",
                                     common::debug_quoted(*path));
        }
    }

    // The scope is renamed for the plug-in path only; the direct scan above receives "metadata"
    // unchanged.
    const std::string scope = job.scope == "metadata" ? "refresh" : job.scope;

    // A job without a named catalog skips the switch and runs on whatever the plug-in has open.
    if (job.catalog && !plugin_on_catalog(state, *app, *job.catalog)) {
        const std::string& name = *job.catalog;
        const std::optional<std::string> path = lrcat_path_for(state, name);
        if (!path) {
            halt_lr_dispatch(state, run_id, "source_not_found: " + name);
            return;
        }
        const CatalogOpenOutcome outcome = open_catalog_path(state, *path, true);
        const nlohmann::json& opened = outcome.answer;
        const auto ok = opened.find("ok");
        const auto error = opened.find("error");
        // Halts only on an explicit false with an error other than "lr_busy_same_catalog". In that
        // case the wanted catalog is already open, so waiting for the plug-in is enough; an answer
        // without a boolean `ok` also goes on to the wait.
        if (ok != opened.end() && ok->is_boolean() && !ok->get<bool>() &&
            !(error != opened.end() && *error == "lr_busy_same_catalog")) {
            // This build cannot switch catalogs at all: saying the file is missing would send
            // the user looking for a file that is there.
            const bool build_refused =
                outcome.switch_failure && outcome.switch_failure->code == Errc::unsupported;
            halt_lr_dispatch(state, run_id,
                             build_refused
                                 ? "not_available_in_this_build: " + outcome.switch_failure->message
                                 : "source_not_found: " + *path);
            return;
        }
        auto host = lightroom_host(state);
        bool reported = false;
        for (int attempt = 0; attempt < CATALOG_WAIT_ATTEMPTS; ++attempt) {
            {
                // Looked at first in each round, so a step that lost its batch leaves without
                // touching the new one's state.
                std::lock_guard lock(app->work.batch_mutex);
                if (app->work.batch.run_id != run_id) return; // another batch took over
            }
            if (plugin_on_catalog(state, *app, name)) {
                reported = true;
                break;
            }
            {
                // Renewing the progress time each round makes the wait count as recent activity of
                // the batch.
                std::lock_guard lock(app->work.batch_mutex);
                app->work.batch.lr_progress_at = unix_seconds_now();
            }
            host->sleep_for(CATALOG_WAIT_PAUSE);
        }
        // The last round ends with a pause, so a catalog reported during it is caught by this
        // extra look.
        if (!reported && !plugin_on_catalog(state, *app, name)) {
            halt_lr_dispatch(state, run_id, "source_not_found: " + name);
            return;
        }
    }

    // The switch and the wait can take minutes; without this check a step that was overtaken would
    // start a second batch.
    if (!lr_step_still_ours(*app, run_id)) return;
    start_lr_batch(state, scope, selection);
}

} // namespace

void start_lr_dispatch_step(const ServerState& state, LightroomScope job,
                            std::uint64_t run_id) {
    // The job is moved into the closure, so the thread owns its data and does not depend on the
    // caller.
    start_runner_thread(state, "lightroom", run_id, [state, job = std::move(job), run_id] {
        run_lr_dispatch_step(state, job, run_id);
    });
}

} // namespace server
