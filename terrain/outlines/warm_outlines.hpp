// The outline warm-up: the five outline indexes built on one background thread ahead of the
// first relief tile that needs them.
#pragma once

#include <atomic>
#include <functional>

namespace terrain::outlines {

/// Starts the warm-up once per process: one detached thread builds the border, land, lake,
/// salt-flat and ice indexes in that order. Later calls return at once. When the thread cannot
/// start, one "[terrain] warm-up not started: …" line goes to stderr and the layers are built
/// by the first tile that needs them.
void warm_outlines();

/// Builds the five indexes now, in the warm-up's order, on the calling thread. Never fails.
void build_outline_indexes();

/// Swaps `started` to true and, when it was false, runs `job` on one detached thread. True when
/// this call started the thread; false when `started` was already set or the thread could not
/// start (logged as above).
bool start_once(std::atomic<bool>& started, std::function<void()> job);

} // namespace terrain::outlines
