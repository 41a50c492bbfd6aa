// The supervisor process: starts the worker, waits for it, and starts it once more when it died
// while loading the species encoder on the accelerator.
#pragma once

#include "desktop/startup/app_context.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace startup {

/// Pause before the one relaunch.
inline constexpr std::chrono::milliseconds RELAUNCH_DELAY{1200};

/// Starts `exe` with `args` and WRENLO_WORKER=1 and waits; when that start failed or the worker
/// ended with a non-zero code (128 + n for signal n) while `marker` exists, logs the relaunch,
/// waits RELAUNCH_DELAY and runs it once more. Returns the last worker's exit code (127 when it
/// could not be started), so a failure is never reported as success.
int supervise(const std::filesystem::path& exe, const std::vector<std::string>& args,
              const std::filesystem::path& marker);

/// The supervisor role of this executable: finds its own path (when that fails the worker's
/// steps run in this process) and supervises a copy of itself. Returns the exit code.
int run_supervisor(const AppContext& context, const std::vector<std::string>& args);

} // namespace startup
