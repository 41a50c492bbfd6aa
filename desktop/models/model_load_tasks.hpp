// The two model loaders a launch starts: the object detector and the species engine. Each waits
// for its files, loads them (falling back to the CPU when the accelerator fails), publishes the
// result into the state, reports failures to the page, and runs again whenever the model files
// change (`AppState::models_generation`).
#pragma once

#include "desktop/rt/watch.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {
class Shell;
} // namespace shell

namespace server {

/// What a loader needs from its surroundings; tests replace the folders, the sleeps and the
/// work started after a load.
struct ModelLoaderEnv {
    std::filesystem::path data_dir;
    /// The shell's resource folder beside the program; absent when it names none.
    std::optional<std::filesystem::path> resource_dir;
    /// "models" under the resources root.
    std::filesystem::path models_cache;
    /// The development model folder and catalog (development builds only).
    std::optional<std::filesystem::path> dev_models;
    std::optional<std::filesystem::path> dev_catalog;
    /// Sends a page event to every window.
    std::function<void(std::string_view, const nlohmann::json&)> emit;
    /// The pause between two file checks while waiting for a download.
    std::function<void(std::chrono::milliseconds)> sleep;
    /// How long one detector load may take.
    std::chrono::milliseconds detector_load_limit{std::chrono::seconds(120)};
    /// Started after each successful species-engine load, without waiting for them.
    std::function<void(const ServerState&)> start_backlog;
    /// Started after each successful detector load, without waiting for it.
    std::function<void(const ServerState&)> start_detector_backlog;
    std::function<void(const ServerState&)> start_restore;
    /// Shows the launch notice that the encoder runs on the CPU.
    std::function<void()> start_cpu_notice;
};

/// The environment of the running program: the shell's events, real sleeps, the configured
/// folders, the backlog re-classification and the resume of interrupted batches on threads of
/// their own, and the native notice.
ModelLoaderEnv model_loader_env(shell::Shell& app, const std::filesystem::path& data_dir,
                                const std::optional<std::filesystem::path>& resource_dir);

/// The model folders in search order: the models cache, "models" of the resource folder, of the
/// data folder, and the development folder.
std::vector<std::filesystem::path> model_folders(const ModelLoaderEnv& env);

/// The first folder that holds `name`, joined with it; nothing when none does.
std::optional<std::filesystem::path>
first_model_file(const std::vector<std::filesystem::path>& folders, std::string_view name);

/// Waits for the next change of the model files; false once the channel is closed. After a
/// failed load the loader passes the files it tried as `failed`: a change of any of them (placed,
/// replaced, removed) counts too, looked at every 2 s.
bool next_model_change(rt::Watch<std::uint64_t>::Receiver& changes,
                       const std::vector<std::filesystem::path>& failed = {});

/// Raised by the first successful species-engine load of the process, which starts the resume
/// of interrupted batches; later loads leave the batches alone.
inline std::atomic<bool> INTERRUPTED_RESTORE_STARTED{false};

/// The detector loader: runs passes until the model generation channel closes. Blocks.
void run_detector_loader(const ServerState& state, const ModelLoaderEnv& env);

/// The species-engine loader: runs passes until the model generation channel closes. Blocks.
void run_species_engine_loader(const ServerState& state, const ModelLoaderEnv& env);

/// The setup hook's entries over `model_loader_env`. Block the calling thread.
void detector_load_task(shell::Shell& app, const ServerState& state,
                        const std::filesystem::path& data_dir,
                        const std::optional<std::filesystem::path>& resource_dir);
void species_encoder_load_task(shell::Shell& app, const ServerState& state,
                               const std::filesystem::path& data_dir,
                               const std::optional<std::filesystem::path>& resource_dir);

} // namespace server
