// The start of a dispatched Lightroom job: direct catalog analysis or the plug-in path, with
// the catalog switch and the wait for the plug-in to report it.
#pragma once

#include "desktop/server/work_queue.hpp"

#include <cstdint>

namespace server {

class ServerState;

/// Runs the Lightroom dispatch step of `job` detached. Never fails toward the caller: a job that
/// cannot start halts its dispatch so the queue moves on.
void start_lr_dispatch_step(const ServerState& state, work::LightroomScope job,
                            std::uint64_t run_id);

} // namespace server
