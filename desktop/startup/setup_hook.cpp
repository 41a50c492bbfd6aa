// The setup hook's steps, in their fixed order. Steps 6 and 12 work inline, before the window
// is presented; everything else is spawned and outlives the hook.
#include "desktop/startup/setup_hook.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/download/pending.hpp"
#include "desktop/lightroom/plugin_files.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/deep_link_tasks.hpp"
#include "desktop/server/launch_tasks.hpp"
#include "desktop/models/model_load_tasks.hpp"
#include "desktop/server/port.hpp"
#include "desktop/server/power_reconciler.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/shell/launch_mode.hpp"
#include "desktop/page/main_window_events.hpp"
#include "desktop/shell/reference_window.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/window_frame.hpp"
#include "desktop/taxonomy/species_list_open.hpp"
#include "desktop/webview_guard/webview_guard.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace startup {

namespace {

void write_stderr_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

void store_shipped_plugin_version(shell::Shell& app, const server::ServerState& state) {
    auto version = server::plugin_version_in(server::plugin_source_dir(app));
    if (!version) {
        write_stderr_line("[wrenlo] version du plugin embarque illisible — le bandeau de mise a "
                          "jour restera muet");
    }
    if (server::AppState* shared = state.app()) shared->lr_plugin_version.set(std::move(version));
}

bool holds_taxonomy(const server::ServerState& state) {
    server::AppState* shared = state.app();
    if (shared == nullptr) return true; // a frame-only state has no slot to fill
    std::lock_guard lock(shared->taxonomy_mutex);
    return shared->taxonomy.has_value();
}

} // namespace

void install_shipped_taxonomy(const server::ServerState& state, const OptionalPath& resource_dir) {
    // Kept for "Check again" on the page, which looks where this start looked.
    if (server::AppState* shared = state.app()) shared->shell_resource_dir.set(resource_dir);
    // The data folder's own taxonomy, opened earlier in the start, wins.
    if (holds_taxonomy(state)) return;
    if (!resource_dir) {
        applog::durable("[taxonomy] dossier de ressources introuvable");
    } else {
        const auto path = *resource_dir / "taxonomy.duckdb";
        std::error_code ec;
        (void)std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(path, ec))
            applog::durable(fmt::format("[taxonomy] absente des ressources ({})", path.string()));
    }
    // The shipped file, else one placed by hand in the resources root, which the page names.
    (void)server::open_species_list(state, server::species_list_paths(resource_dir));
}

std::size_t apply_pending_model_installs() {
    const std::size_t placed = download::apply_pending(config::models_cache_dir());
    if (placed > 0) {
        write_stderr_line(fmt::format(
            "[wrenlo] {} installation(s) de modèle en attente posée(s) au lancement", placed));
    }
    return placed;
}

SetupTasks default_setup_tasks() {
    SetupTasks tasks;
    tasks.power_reconciler = [](const server::ServerState& state) {
        // It lives as long as the process; the system drops its inhibitor when the process
        // ends, whichever way it ends.
        (void)server::spawn_power_reconciler(state).release();
    };
    tasks.update_check = [](shell::Shell& app) { server::run_update_check_task(app); };
    tasks.insect_index_preload = server::prefetch_insect_index_on_launch;
    tasks.local_server = [](shell::Shell&, const server::ServerState& state) {
        server::ServeConfig config;
        config.port = server::port();
        config.port_holder = server::port_holder;
        server::serve(state, config);
    };
    tasks.deep_link_launch = [](shell::Shell& app, const server::ServerState& state,
                                std::vector<std::string> urls) {
        server::run_deep_link_launch_task(app, state, urls);
    };
    tasks.ui_event_forwarder = [](shell::Shell& app, server::UiEventReceiver events) {
        server::forward_ui_events(app, std::move(events));
    };
    tasks.detector_load = server::detector_load_task;
    tasks.species_encoder_load = server::species_encoder_load_task;
    tasks.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
    return tasks;
}

void setup_hook(shell::Shell& app, const server::ServerState& state,
                const std::filesystem::path& data_dir, server::UiEventReceiver events,
                const SetupTasks& tasks) {
    tasks.power_reconciler(state);
    store_shipped_plugin_version(app, state);
    if (auto reference = app.window("reference"))
        reference->on_event(shell::reference_window_event_handler);
    tasks.spawn([&app, task = tasks.update_check] { task(app); });
    tasks.spawn([state, task = tasks.insect_index_preload] { task(state); });

    const OptionalPath resource_dir = app.resource_dir();
    install_shipped_taxonomy(state, resource_dir);

    // The server starts only after the taxonomy decision, so that it never serves without it.
    tasks.spawn([&app, state, task = tasks.local_server] { task(app, state); });

    // An empty list has nothing to hand over: no launch task waits for it.
    if (auto links = app.launch_deep_links(); links && !links->empty()) {
        for (const auto& url : *links)
            launch_mode::note_url(app, url);
        tasks.spawn([&app, state, task = tasks.deep_link_launch, urls = std::move(*links)] {
            task(app, state, urls);
        });
    }
    server::install_deep_link_handler(app, state);
    (void)app.register_deep_link_schemes();

    auto receiver = std::make_shared<server::UiEventReceiver>(std::move(events));
    tasks.spawn(
        [&app, task = tasks.ui_event_forwarder, receiver] { task(app, std::move(*receiver)); });

    apply_pending_model_installs();
    tasks.spawn([&app, state, data_dir, resource_dir, task = tasks.detector_load] {
        task(app, state, data_dir, resource_dir);
    });
    tasks.spawn([&app, state, data_dir, resource_dir, task = tasks.species_encoder_load] {
        task(app, state, data_dir, resource_dir);
    });

    if (auto main = app.window("main")) {
        window_frame::restore(*main, app.config_dir(), launch_mode::maximize_or_defer);
        webview_guard::install(*main);
        main->on_event(server::main_window_event_handler(state, main, app));
    }
    launch_mode::present_at_launch(app);
}

} // namespace startup
