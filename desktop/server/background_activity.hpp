// Whether background work is writing (so views serve their cached answers), and the table of
// named background passes whose progress the Lightroom plug-in shows.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// Progress of the hi-res preview recalculation, as far as activity checks read it.
struct RecalcProgress {
    bool running = false;
    /// When the last batch of hi-res requests was handed to the plug-in (monotonic clock).
    std::optional<std::chrono::steady_clock::time_point> last_handover;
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

namespace background {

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

} // namespace background
} // namespace server
