// What the two model loaders share: their environment, the model folders and the setup hook's
// entries.
#include "desktop/models/model_load_tasks.hpp"

#include "core/config/config.hpp"
#include "desktop/models/detector_backlog.hpp"
#include "desktop/models/file_stamp.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/server/console.hpp"
#include "desktop/shell/native_notice.hpp"
#include "desktop/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <thread>

namespace server {

// Assembles the surroundings both model loaders run in and finds model files on disk for them. The
// two load tasks at the end build this environment and hand it to their loader on the calling
// thread. A loader can look a file up through the folder list and, after a pass, block in
// `next_model_change` until another one is worthwhile. The generation channel wakes that wait, and
// after a failed load so does a change in the files already tried.
ModelLoaderEnv model_loader_env(shell::Shell& app, const std::filesystem::path& data_dir,
                                const std::optional<std::filesystem::path>& resource_dir) {
    ModelLoaderEnv env;
    env.data_dir = data_dir;
    env.resource_dir = resource_dir;
    env.models_cache = config::models_cache_dir();
    env.dev_models = dev_model_dir();
    // The development catalog sits beside the development models, in the source tree.
    if (env.dev_models)
        env.dev_catalog = env.dev_models->parent_path() / "assets" / "taxonomy.duckdb";
    // The closure keeps a reference to `app`, so the shell must outlive this environment and every
    // copy of it.
    env.emit = [&app](std::string_view name, const nlohmann::json& payload) {
        app.emit(name, payload);
    };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.start_backlog = [](const ServerState& state) {
        resume_bioclip_backlog(state);
    };
    env.start_detector_backlog = [](const ServerState& state) {
        resume_detector_backlog(state);
    };
    env.start_restore = [](const ServerState& state) {
        // `state` is captured by value because the detached thread can outlive both this call and
        // the caller's reference.
        std::thread([state] { restore_interrupted_when_ready(state); }).detach();
    };
    env.start_cpu_notice = [] { shell::spawn_native_error_thread(); };
    return env;
}

std::vector<std::filesystem::path> model_folders(const ModelLoaderEnv& env) {
    // The order is a priority: `first_model_file` stops at the first hit, so a file in the models
    // cache hides one of the same name in the later folders.
    std::vector<std::filesystem::path> folders{env.models_cache};
    if (env.resource_dir) folders.push_back(*env.resource_dir / "models");
    folders.push_back(env.data_dir / "models");
    if (env.dev_models) folders.push_back(*env.dev_models);
    return folders;
}

std::optional<std::filesystem::path>
first_model_file(const std::vector<std::filesystem::path>& folders, std::string_view name) {
    for (const auto& folder : folders) {
        // With an error code `exists` does not throw; a folder that cannot be queried counts as
        // not holding the file and the search goes on.
        std::error_code ec;
        auto path = folder / std::string(name);
        if (std::filesystem::exists(path, ec)) return path;
    }
    return std::nullopt;
}

bool next_model_change(rt::Watch<std::uint64_t>::Receiver& changes,
                       const std::vector<std::filesystem::path>& failed) {
    // A file that would not load is tried again once it changes, without waiting for a wake.
    const auto tried = file_stamps(failed);
    // With nothing to watch on disk the slice only bounds one wait, after which the loop waits
    // again; with failed files it is also the interval between disk checks.
    const auto slice = failed.empty() ? std::chrono::milliseconds(std::chrono::minutes(10))
                                      : std::chrono::milliseconds(std::chrono::seconds(2));
    for (;;) {
        if (changes.changed(slice)) return true;
        // A false from `changed` may just mean the slice ran out, so closing is asked for
        // separately; without this the loop would never end after the channel closes.
        if (changes.closed()) return false;
        // Compared with the stamps taken on entry: a file replaced 3 s into the wait is noticed at
        // the check after about 4 s.
        if (!failed.empty() && file_stamps(failed) != tried) return true;
    }
}

void detector_load_task(shell::Shell& app, const ServerState& state,
                        const std::filesystem::path& data_dir,
                        const std::optional<std::filesystem::path>& resource_dir) {
    run_detector_loader(state, model_loader_env(app, data_dir, resource_dir));
}

void species_encoder_load_task(shell::Shell& app, const ServerState& state,
                               const std::filesystem::path& data_dir,
                               const std::optional<std::filesystem::path>& resource_dir) {
    run_species_engine_loader(state, model_loader_env(app, data_dir, resource_dir));
}

} // namespace server
