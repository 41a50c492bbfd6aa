// The shell's setup hook: where the built worker becomes the running application. It starts
// every long-running piece of the back-end, completes the state with the shipped taxonomy,
// hands over the launch's deep links and presents the main window.
#pragma once

#include "desktop/server/server_state.hpp"
#include "desktop/server/ui_events.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {
class Shell;
} // namespace shell

namespace startup {

using OptionalPath = std::optional<std::filesystem::path>;

/// The pieces the hook starts, each its own task. `default_setup_tasks` gives the real ones;
/// tests replace those they watch.
struct SetupTasks {
    std::function<void(const server::ServerState&)> power_reconciler;
    std::function<void(shell::Shell&)> update_check;
    std::function<void(const server::ServerState&)> insect_index_preload;
    std::function<void(shell::Shell&, const server::ServerState&)> local_server;
    std::function<void(shell::Shell&, const server::ServerState&, std::vector<std::string>)>
        deep_link_launch;
    std::function<void(shell::Shell&, server::UiEventReceiver)> ui_event_forwarder;
    std::function<void(shell::Shell&, const server::ServerState&, const std::filesystem::path&,
                       const OptionalPath&)>
        detector_load;
    std::function<void(shell::Shell&, const server::ServerState&, const std::filesystem::path&,
                       const OptionalPath&)>
        species_encoder_load;
    /// Starts one task and lets it run detached.
    std::function<void(std::function<void()>)> spawn;
};

/// The real tasks, each spawned on a detached thread of its own.
SetupTasks default_setup_tasks();

/// Runs the setup hook's steps in order on the calling thread. No step can fail it: every
/// failure is logged or dropped. `app` must outlive the spawned tasks (the shell lives as long
/// as the process).
void setup_hook(shell::Shell& app, const server::ServerState& state,
                const std::filesystem::path& data_dir, server::UiEventReceiver events,
                const SetupTasks& tasks = default_setup_tasks());

/// The shipped taxonomy step: keeps the resources folder in the state; when the state holds no
/// taxonomy yet, opens "taxonomy.duckdb" of the resources folder (else one placed in the
/// resources root), logs the outcome and hands an opened taxonomy (even one missing required
/// tables) to the state. Never fails.
void install_shipped_taxonomy(const server::ServerState& state, const OptionalPath& resource_dir);

/// Carries out the model installations staged in the models folder; logs their count on
/// standard error when there were any. Returns the count. Never fails.
std::size_t apply_pending_model_installs();

} // namespace startup
