// The Lightroom crash watchdog and the crash recovery: while a Lightroom batch runs, a stopped
// heartbeat together with a vanished Lightroom process starts Lightroom again on the catalog the
// plug-in last reported, waits for the plug-in to come back and resumes the batch.
#pragma once

#include "desktop/lightroom/lr_liveness.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace server {

class ServerState;

/// Unix seconds for the recovery's heartbeat check; the wall clock when empty.
using UnixClock = std::function<std::uint64_t()>;

/// The watchdog's state between ticks (one tick every 10 s).
class CrashWatchdog {
public:
    /// Starts a recovery for the state; by default `recover_crashed_lr` on a detached thread.
    using StartRecovery = std::function<void(const ServerState&)>;

    explicit CrashWatchdog(StartRecovery start_recovery = {});

    /// One tick at Unix time `now` (0: the clock could not be read). Probes Lightroom (blocking)
    /// only when the heartbeat of a running Lightroom batch is at least 45 s old.
    void tick(const ServerState& state, std::uint64_t now);

    std::uint32_t attempts() const { return attempts_; }

private:
    StartRecovery start_recovery_;
    std::uint32_t attempts_ = 0;
    std::uint64_t batch_mark_ = 0;
    bool progressed_ = false;
    std::optional<std::uint64_t> last_busy_log_;
};

/// Starts the crash watchdog on a thread of its own and returns at once; it sleeps 10 s before
/// each tick. Its recoveries read the same clock. Nothing for a frame-only state.
void spawn_lr_crash_watchdog(const ServerState& state, WatchTiming timing = {});

/// The crash recovery, at most one at a time (a second call while one runs changes nothing):
/// relaunches Lightroom on the reported catalog, waits up to 180 s (polls every 3 s on the
/// Lightroom host's clock) for a heartbeat under 15 s old, then resumes the batch in place or
/// starts it again. Blocking; failures are counted in the recovery counters and logged.
void recover_crashed_lr(const ServerState& state, const UnixClock& now = {});

} // namespace server
