// The runner that places photos on trips under the writer and tells the page what moved.
#pragma once

#include "core/trips/placement.hpp"

#include <cstdint>

namespace server {
class ServerState;

/// Labels each trip's position by the look-up that names located photos, then takes the
/// writer, runs `::trips::apply` over `scope` with those labels and releases it (a failed read
/// of the trips leaves the labels to the later look-up). A failure of the run is written
/// to stderr ("[wrenlo] trips apply: ...") and counts 0. When photos changed: scopes All and
/// NewerThan log their number, then the page receives "wrenlo://data-changed" and
/// "wrenlo://geo-verdicts" with their `lr_id`s. Returns the number of changed photos (0 for a
/// frame-only state).
std::uint64_t apply_trips(const ServerState& state, const ::trips::ApplyScope& scope);

} // namespace server
