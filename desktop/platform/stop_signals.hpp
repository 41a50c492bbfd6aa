// Stop requests from the system (Ctrl-C, kill, a closed terminal) turned into calls on a thread.
#pragma once

#include "core/common/result.hpp"

#include <functional>

namespace platform {

/// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread it starts later,
/// so that they wait for `watch_stop_signals` instead of ending the process. Call it on the main
/// thread before any other thread exists. Never fails.
void block_stop_signals();

/// Starts a detached thread that takes the signals blocked by `block_stop_signals` one by one
/// and calls `on_signal` with each signal number. Fails with Errc::unavailable when the thread
/// cannot be started.
Result<void> watch_stop_signals(std::function<void(int)> on_signal);

} // namespace platform
