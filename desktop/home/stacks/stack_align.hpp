// The stack species alignment: one species proposal for each animal followed across the frames
// of a burst, stored as the detections' ranked candidates with a "stack" marker.
#pragma once

#include <cstddef>

namespace server {
class ServerState;
} // namespace server

namespace server::stacks {

/// Runs one alignment and answers the number of detection rows re-proposed or restored; 0 and
/// nothing changed without a loaded species encoder. Never fails.
std::size_t align_stacks(ServerState& state);

} // namespace server::stacks
