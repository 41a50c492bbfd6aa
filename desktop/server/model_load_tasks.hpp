// The two model loads a launch starts: the object detector and the species encoder (which then
// resumes interrupted batches).
#pragma once

#include "desktop/server/server_state.hpp"

#include <filesystem>
#include <optional>

namespace shell {
class Shell;
} // namespace shell

namespace server {

/// Loads the object detector into the state. Model loading is not part of this build: logs
/// that the detector stays unloaded. Blocks the calling thread. Never fails.
void detector_load_task(shell::Shell& app, const ServerState& state,
                        const std::filesystem::path& data_dir,
                        const std::optional<std::filesystem::path>& resource_dir);

/// Loads the species encoder into the state, then resumes the interrupted batches once the
/// models are ready. Model loading is not part of this build: logs that the encoder stays
/// unloaded; the resume still waits for ready models and gives up as it does when they never
/// come. Blocks the calling thread. Never fails.
void species_encoder_load_task(shell::Shell& app, const ServerState& state,
                               const std::filesystem::path& data_dir,
                               const std::optional<std::filesystem::path>& resource_dir);

} // namespace server
