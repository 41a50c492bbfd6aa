// Whether background work is writing (so views serve their cached answers), and the table of
// named background passes whose progress the Lightroom plug-in shows.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// The current thumbnail recalculation: its local counts and the Lightroom photos still to ask
/// the plug-in for at high resolution. One per process, behind `AppState::recalc_progress`.
struct RecalcProgress {
    /// Lightroom photos not yet handed to the plug-in, in order.
    std::deque<std::string> queue;
    /// When photos were last handed over or one came back (monotonic); absent when none queued.
    std::optional<std::chrono::steady_clock::time_point> last_feed;
    /// Photos of this run that have not come back.
    std::set<std::string, std::less<>> pending;
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    /// Thumbnails handled on this machine.
    std::uint64_t recalculated = 0;
    /// Lightroom photos not queued because the plug-in was not connected.
    std::uint64_t needs_lightroom = 0;
    /// Photos handed to the plug-in so far (pulled back to `completed` when requests expire).
    std::uint64_t sent = 0;
    std::uint32_t size = 0;
    /// The Lightroom part of the run is under way.
    bool active = false;
    bool lr_connected = false;
};

/// The pure test behind `background_writing`: `stamp_ms` is the geographic pass's last write
/// (0 = none), `now_ms` the system time in ms since 1970 (nothing when the clock is before it).
bool background_writing_at(std::uint64_t stamp_ms, std::optional<std::uint64_t> now_ms,
                           const RecalcProgress& recalc,
                           std::chrono::steady_clock::time_point mono_now);

/// True while background work is writing: a geographic-pass write in the last 15 s, or a
/// running recalculation that handed requests over in the last 45 s. Never fails; takes no
/// database lock. False for a state without application members.
bool background_writing(const ServerState& state);

/// Named background passes and their progress, ordered by name.
class Passes {
public:
    /// Starts (or restarts) a pass at (0, total).
    void begin(std::string_view name, std::uint64_t total);
    /// Adds n to done, entering the pass at (0, 0) first; a non-zero total below done is raised.
    void advance(std::string_view name, std::uint64_t n);
    /// Removes the pass; nothing when absent.
    void end(std::string_view name);
    bool is_running(std::string_view name) const;
    /// [{"kind", "done", "total"}, ...] in name order; [] when empty.
    nlohmann::json snapshot() const;

private:
    struct Progress {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Progress, std::less<>> passes_;
};

} // namespace server
