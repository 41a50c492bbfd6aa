// Explains a stalled batch: its source folder no longer answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace server {

class ServerState;
struct BatchState;

/// "source" when a running or paused, unhalted batch with a source path has been idle for 30 s
/// or more and that path does not answer; nothing otherwise. Only starts a probe (zero wait),
/// so the first call after a stall usually answers nothing and a later one "source".
std::optional<std::string> stall_waiting_on_source(const ServerState& state,
                                                   const BatchState& batch,
                                                   std::uint64_t idle_secs);

} // namespace server
