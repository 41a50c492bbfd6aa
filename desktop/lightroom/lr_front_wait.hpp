// Whether a Lightroom job at the front of the queue may start: one that needs the plug-in waits
// (and everything behind it) while the plug-in is silent and the catalog cannot be read directly.
#pragma once

#include "desktop/batch/work_queue.hpp"

namespace server {

class ServerState;

/// True for every job but a plug-in fed Lightroom one, and for that one when the plug-in is
/// connected or its catalog can be analysed directly. Never fails.
bool lr_front_may_start(const ServerState& state, const QueueEntry& entry);

} // namespace server
