// The ingest stall watchdog: notices an identify task stuck in one stage for two minutes (the
// plug-in then waits on /identify while every other route answers) and logs it once, then once
// more when it clears. It only reads and logs.
#pragma once

#include "desktop/ingest/ingest_tracker.hpp"
#include "desktop/server/server_state.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// Seconds a stage may last before it counts as a stall.
inline constexpr std::uint64_t ingest_stall_threshold_s = 120;
/// At most this many tasks are listed in a stall line.
inline constexpr std::size_t ingest_stall_listed = 24;

/// What one check saw: the entries and the free permits at that moment.
struct IngestSnapshot {
    std::vector<IngestInflight> entries;
    std::size_t ingest_free = 0;
    std::size_t species_free = 0;
    std::size_t persist_free = 0;
};

/// The stall line for `snapshot` at `now` (entries ordered by stage age, oldest first, at most 24
/// listed; per-stage counts over all of them).
std::string ingest_stall_message(IngestSnapshot snapshot, std::uint64_t now,
                                 std::uint64_t capacity);

/// The watchdog's state between checks.
class IngestStallWatch {
public:
    explicit IngestStallWatch(std::uint64_t capacity) : capacity_(capacity) {}
    /// One check: the line to log (stall or cleared), or nothing.
    std::optional<std::string> check(const IngestSnapshot& snapshot, std::uint64_t now);
    bool alerted() const { return alerted_; }

private:
    std::uint64_t capacity_;
    bool alerted_ = false;
};

/// A copy of the in-flight entries and the free permits; empty for a frame-only state.
IngestSnapshot ingest_snapshot(const ServerState& state);

/// Clock and pause of the watchdog; the system clock (seconds since 1970) and a real sleep when
/// empty. A pause that returns false ends the watchdog (the real one never does).
struct StallWatchdogTiming {
    std::function<std::uint64_t()> now;
    std::function<bool(std::chrono::seconds)> sleep;
};

/// Starts the watchdog on a thread of its own and returns at once; it checks every 15 seconds
/// until the process ends and logs through `applog::durable`. Nothing for a frame-only state.
void spawn_ingest_stall_watchdog(ServerState state, StallWatchdogTiming timing = {});

} // namespace server
