// Whether the Lightroom plug-in is alive: the rules that tell a silent plug-in from one that
// never connected, the stall alarm the heartbeat reports, the stamp of the action poller and the
// silence watch that applies them every 10 s. Every rule takes the time as an argument (whole
// seconds since 1970).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace server {
class ServerState;

enum class Liveness : std::uint8_t {
    silent = 0,      ///< neither a fresh heartbeat nor a recent poll
    poller_only = 1, ///< no fresh heartbeat, but a poll under 40 s old
    fresh = 2,       ///< a heartbeat (or the watch's start) under 30 s old
    none_yet = 3,    ///< before the watch's first tick
};

enum class Process : std::uint8_t { gone = 0, running = 1, unknown = 2, not_probed = 3 };

enum class Alarm : std::uint8_t { none = 0, silent = 1, never = 2 };

/// Stamps the action poller's poll.
void note_poll(std::uint64_t now);
/// The last poll; nothing when there was none.
std::optional<std::uint64_t> last_poll();

/// The liveness at `now` for a watch started at `start`.
Liveness classify(std::uint64_t now, std::uint64_t start, std::optional<std::uint64_t> heartbeat,
                  std::optional<std::uint64_t> poll);
/// `classify` with the process state: when not fresh, not-probed becomes unknown.
std::pair<Liveness, Process> classify(std::uint64_t now, std::uint64_t start,
                                      std::optional<std::uint64_t> heartbeat,
                                      std::optional<std::uint64_t> poll, Process process);

/// The stall alarm of one silence watch.
struct StallAlarm {
    explicit StallAlarm(std::uint64_t start) : reference(start) {}

    std::optional<std::uint64_t> last_tick;
    std::optional<std::uint64_t> never_heard_start;
    std::uint64_t reference;

    /// The alarm at this tick. `plugin_installed` is asked only when a never-heard silence
    /// reached 180 s.
    Alarm step(std::uint64_t now, Liveness liveness, Process process,
               std::optional<std::uint64_t> heartbeat,
               const std::function<bool()>& plugin_installed);
};

/// The log line for a change of liveness or process state; nothing when nothing changed that
/// deserves one.
std::optional<std::string> transition(Liveness prev, Process prev_process, Liveness now_liveness,
                                      Process now_process, std::uint64_t now,
                                      std::optional<std::uint64_t> heartbeat,
                                      std::optional<std::uint64_t> poll,
                                      std::optional<std::uint64_t> silence_start);

/// The alarm the page is shown ("lrStalled").
Alarm lr_stalled_alarm();
/// Replaces the alarm; returns the old one.
Alarm exchange_stalled_alarm(Alarm alarm);

/// One line to the application log and standard error.
void lr_watchdog_log(std::string_view text);

/// Whether Lightroom runs, from the probe cache shared by the heartbeat and the silence watch:
/// a result taken under 3 s before `at` is reused, else the probe runs (blocking) and its result
/// is cached. A probe that cannot tell gives unknown.
Process probed_process(const ServerState& state, std::chrono::steady_clock::time_point at);

/// The silence watch's state between ticks.
class SilenceWatch {
public:
    explicit SilenceWatch(std::uint64_t start) : start_(start), alarm_(start) {}
    /// One tick at `now` (see the watch loop): may log a transition and an alarm change.
    void tick(const ServerState& state, std::uint64_t now,
              std::chrono::steady_clock::time_point instant);

    Liveness previous() const { return prev_; }
    std::optional<std::uint64_t> silence_start() const { return silence_start_; }

private:
    std::uint64_t start_;
    Liveness prev_ = Liveness::none_yet;
    Process prev_process_ = Process::not_probed;
    std::optional<std::uint64_t> silence_start_;
    StallAlarm alarm_;
};

/// Clock and pause of the watch; the wall clock and a real sleep when empty. A pause that
/// returns false ends the watch (the real one never does).
struct WatchTiming {
    std::function<std::uint64_t()> now;
    std::function<bool(std::chrono::seconds)> sleep;
};

/// `timing` with the wall clock and a real sleep in place of what it leaves empty.
WatchTiming with_real_timing(WatchTiming timing);

/// Starts the silence watch on a thread of its own (start time = now) and returns at once; it
/// sleeps 10 s before each tick. Nothing for a frame-only state.
void spawn_lr_silence_watch(const ServerState& state, WatchTiming timing = {});

} // namespace server
