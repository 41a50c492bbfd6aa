// The classifier backlog watchdog: every minute, while nothing else works, it looks for photos
// still waiting for species candidates and restarts the re-classification, at most three times
// for an unchanged count.
#pragma once

#include "desktop/server/server_state.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace server {

/// Restarts of the re-classification for one unchanged count.
inline constexpr std::uint32_t bioclip_watchdog_retries = 3;

/// What the watchdog sees at one check, in the order it looks.
struct BioclipWatchInputs {
    /// A species engine is loaded and species identification is switched on.
    bool engine_ready = false;
    /// A re-run reported progress less than 30 seconds ago.
    bool rerun_busy = false;
    /// A batch is running.
    bool batch_running = false;
    /// A re-classification is running.
    bool backlog_running = false;
};

/// The watchdog's memory between checks: the last count seen and the restarts made for it.
class BioclipWatch {
public:
    /// Whether the check goes on to the count (and the insect catch-up) after `inputs`; resets
    /// the counters on a busy re-run or a running batch.
    bool proceed(const BioclipWatchInputs& inputs);
    /// After counting `pending` photos: the line to log when the re-classification is to be
    /// restarted, nothing otherwise.
    std::optional<std::string> after_count(std::uint64_t pending);

private:
    void reset();
    std::int64_t last_count_ = -1;
    std::uint32_t retries_ = 0;
};

/// Clock, pause and restart of the watchdog; the system clock, a real 60-second sleep and
/// `resume_bioclip_backlog` when empty. A pause that returns false ends the watchdog (the real
/// one never does).
struct BioclipWatchdogTiming {
    std::chrono::seconds period{60};
    std::function<std::uint64_t()> now;
    std::function<bool(std::chrono::seconds)> sleep;
    std::function<void(const ServerState&)> resume;
};

/// Whether a re-run reported progress within 30 seconds of `now` (Unix seconds).
bool rerun_recently_busy(const ServerState& state, std::uint64_t now);

/// One check of the watchdog against the state (runs the insect catch-up when the engine holds
/// the insect index, counts, and restarts the re-classification through `resume`).
void bioclip_watchdog_check(const ServerState& state, BioclipWatch& watch,
                            const BioclipWatchdogTiming& timing);

/// Starts the watchdog on a thread of its own and returns at once; its first check comes one
/// period after the start. Nothing for a frame-only state.
void spawn_bioclip_watchdog(ServerState state, BioclipWatchdogTiming timing = {});

} // namespace server
