// Resuming the analysis batches that the last exit interrupted, once the models are ready.
#pragma once

#include "desktop/server/dispatcher.hpp"
#include "desktop/server/server_state.hpp"

#include <chrono>
#include <cstddef>
#include <functional>

namespace server {

namespace batch_resume {

/// Writes the batch's control word and the time into its resume row when it has one. The resume
/// store is not part of this build, so a batch never has a row yet and nothing is written.
void note_control(const ServerState& state);

/// Re-queues the interrupted batches, oldest first, and returns how many it queued. Batch
/// processing is not part of this build: logs that the interrupted batches stay recorded and
/// returns 0. Never fails.
std::size_t restore_interrupted(const ServerState& state);

/// How the resume waits for the models, and what it calls once they are ready.
struct ResumePolling {
    int attempts = 450;
    std::chrono::milliseconds interval{2000};
    std::function<bool(const ServerState&)> ready;          ///< detector and species ready
    std::function<std::size_t(const ServerState&)> restore; ///< re-queues, returns the count
    std::function<void(const ServerState&)> dispatch;       ///< starts the first
    std::function<void(std::chrono::milliseconds)> sleep;   ///< waits between checks
};

/// The real checks and calls, 450 checks 2 s apart.
ResumePolling default_polling();

/// Checks readiness up to `attempts` times, `interval` apart; at the first check that finds both
/// models ready, re-queues the interrupted batches and, when at least one was queued, starts the
/// first; then ends. After the last unsuccessful check it ends without resuming anything (the
/// batches stay recorded for the next launch). Blocks the calling thread. Never fails.
void restore_interrupted_when_ready(const ServerState& state,
                                    const ResumePolling& polling = default_polling());

} // namespace batch_resume
} // namespace server
