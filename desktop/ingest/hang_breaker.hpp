// The species-identification hang breaker: process-wide, in memory only. Repeated encoder calls
// that never return open it; a user's explicit request (or a successful reload) closes it.
#pragma once

#include <atomic>
#include <cstdint>

namespace server {

class ServerState;

/// Species identification is disabled after repeated hangs.
inline std::atomic<bool> CLASSIFY_BREAKER_OPEN{false};
/// Consecutive encoder calls that did not answer in time.
inline std::atomic<std::uint64_t> CLASSIFY_TIMEOUTS{0};
/// Set while the encoder is being reloaded on the CPU.
inline std::atomic<bool> CLASSIFY_RECOVERING{false};
/// Set once the CPU-fallback notice was started in this process.
inline std::atomic<bool> CLASSIFY_NOTICE_SHOWN{false};

/// Whether the breaker is open.
bool bioclip_hang_breaker_open();

/// Closes the breaker; when it was open, resets the time-out count and logs durably that species
/// identification was re-armed. Nothing when it was closed.
void rearm_bioclip_breaker();

/// Rebuilds the species engine on the CPU from the recorded load paths, with the optional gates
/// and breeds found beside it, publishes it, latches later launches onto the CPU, closes the
/// breaker and shows the fallback notice once per process. On any failure the old engine stays
/// and the breaker stays open; the durable log says why.
void recover_bioclip_on_cpu(const ServerState& state);

} // namespace server
