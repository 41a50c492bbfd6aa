// The start of a dispatched Lightroom job: direct catalog analysis or the plug-in path, with
// the catalog switch and the wait for the plug-in to report it.
#pragma once

#include "desktop/batch/work_queue.hpp"

#include <cstdint>

namespace server {

class ServerState;

/// Runs the Lightroom dispatch step of `job` on a thread of its own. A job that cannot start
/// halts its dispatch (status done, "source_not_found: ...", or "not_available_in_this_build:
/// <the host's text>" when this build cannot switch catalogs) so the queue moves on; a step whose
/// batch was taken over by another (its `run_id` changed) ends without a trace. Waits for the
/// plug-in to report the job's catalog up to 60 times, 3 s apart, on the Lightroom host's clock.
void start_lr_dispatch_step(const ServerState& state, LightroomScope job,
                            std::uint64_t run_id);

} // namespace server
