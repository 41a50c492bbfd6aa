// The number of stored photos of the catalog Lightroom has open (or of all photos), from which
// a Lightroom batch without a total learns how many photos it analysed.
#pragma once

#include <cstdint>

namespace server {

class ServerState;

/// Photos stored for the catalog the plug-in last reported open, or all photos when none was
/// reported. Waits for a permit of the read gate, then reads on a pooled connection. Blocks the
/// calling thread; every failure gives 0.
std::uint64_t analyzed_count_active(const ServerState& state);

} // namespace server
