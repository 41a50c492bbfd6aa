// What follows every change to the set of trips: one placement run over all photos, waited
// for, then the geographic ranking of the photos that moved, in the background.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server {
class ServerState;

/// Runs `apply_trips` over all photos on a thread of its own and waits for it (a run that ends
/// abnormally counts 0). When photos moved, starts without waiting the geographic prior in pages
/// of 400, repeated while a page ranks something. Returns the number of photos that moved.
std::uint64_t trips_changed(const ServerState& state);

/// Background rankings started by `trips_changed` that have not ended yet.
std::size_t trips_prior_in_flight();

} // namespace server
