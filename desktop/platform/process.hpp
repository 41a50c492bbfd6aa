// Child processes of the program: start one with extra environment and wait for its end.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace platform {

/// Environment entries added to (or replacing those of) the inherited environment.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

/// Starts `exe` with `args` (argv[0] is `exe` itself), the inherited environment plus
/// `extra_env`, the same standard streams and folder, and waits for it. Stop signals (SIGINT,
/// SIGTERM, SIGHUP) sent to this process by another process are passed on to the child while it
/// runs (a terminal's Ctrl-C already reaches both); the child gets SIGTERM should this process
/// die first. Returns the child's exit code, or 128 + the signal number when a signal ended it.
/// Fails with Errc::io (naming `exe`) when the child cannot be started.
Result<int> run_and_wait(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const EnvVars& extra_env);

/// Starts `exe` with `args` and the inherited environment without waiting for it (a restart of
/// the program); the child outlives this process. Fails with Errc::io when it cannot be started.
Result<void> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args);

/// The real path of the running executable (/proc/self/exe). Fails with Errc::io.
Result<std::filesystem::path> current_exe();

} // namespace platform
