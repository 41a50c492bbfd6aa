// Stop requests from the system (Ctrl-C, kill, a closed terminal) turned into calls on a thread.
#pragma once

#include "core/common/result.hpp"

#include <functional>

namespace platform {

/// From now on SIGINT, SIGTERM and SIGHUP no longer end the process: each one is handed to
/// `on_signal` (with its number) on a thread of its own, outside any signal handler. Programs
/// started later get the default handling back, as exec always restores it. Call it once.
/// Fails with Errc::unavailable when the pipe or the thread cannot be made (the signals then keep
/// their default effect).
Result<void> watch_stop_signals(std::function<void(int)> on_signal);

} // namespace platform
