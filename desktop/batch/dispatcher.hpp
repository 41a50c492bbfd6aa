// The job dispatcher: the one place that takes a job out of the work queue and starts it.
#pragma once

#include "desktop/batch/work_queue.hpp"

#include <cstdint>
#include <functional>

namespace server {

class ServerState;

/// Starts the front job of the queue when no batch is running or paused: turns the batch state
/// into a fresh running batch for it and starts its runner detached, outside every lock. A
/// Lightroom job that needs the plug-in waits at the front (and everything behind it) while
/// the plug-in is silent and the catalog cannot be read directly. At most one job per call;
/// cheap when nothing can start. Never fails.
void try_dispatch_next(const ServerState& state);

/// When the batch is paused by a refusal that ended its job, starts that job's work again as a
/// fresh running batch (it may be refused again) and answers true; false, with nothing changed,
/// for any other batch. Never fails.
bool run_refused_again(const ServerState& state);

/// Starts a dispatched `LightroomScope` job in place of the state's table (tests); empty: the
/// table's starter.
using LrStepStarter =
    std::function<void(const ServerState&, const LightroomScope&, std::uint64_t run_id)>;
void set_lr_step_starter(LrStepStarter starter);

} // namespace server
