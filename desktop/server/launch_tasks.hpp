// Short tasks of a launch: the silent update check and the insect-index preload.
#pragma once

#include "desktop/server/server_state.hpp"

#include <chrono>

namespace shell {
class Shell;
} // namespace shell

namespace server {

/// How long after the launch the silent update check runs.
inline constexpr std::chrono::milliseconds update_check_delay{3000};

/// The update check at launch: waits `delay`, then runs a non-interactive update check. Blocks
/// the calling thread. Never fails.
void run_update_check_task(shell::Shell& app, std::chrono::milliseconds delay = update_check_delay);

/// The insect-index preload: reads the user's interests on a pool connection and, unless they
/// were chosen without "insect", makes sure the insect index is there (reason
/// "prechargement Windows au lancement"). Blocks the calling thread. Never fails.
void prefetch_insect_index_on_launch(const ServerState& state);

} // namespace server
