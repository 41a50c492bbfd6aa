// A process-wide cache of whether source folders answer, refreshed by probes on short-lived
// "wrenlo-reach" threads so that no request ever blocks on a hanging drive.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace source_health {

class Reachability {
public:
    using Clock = std::chrono::steady_clock;
    /// True when the path answers; may block for as long as the drive does.
    using Probe = std::function<bool(const std::filesystem::path&)>;
    /// The monotonic clock the cache stamps entries with (tests inject their own).
    using Now = std::function<Clock::time_point()>;

    /// The default probe (metadata readable, links followed), fresh for 10 s, slow after 1 s.
    Reachability();
    /// A cache with its own probe and durations; `now` defaults to the steady clock.
    static std::shared_ptr<Reachability> with_probe(Probe probe, Clock::duration fresh_for,
                                                    Clock::duration slow_after, Now now = {});

    /// Starts a probe of every path that has no fresh verdict and no probe running, then waits
    /// at most `wait` (real time) for those probes. A thread that cannot start is skipped.
    static void refresh(const std::shared_ptr<Reachability>& cache,
                        const std::vector<std::filesystem::path>& paths,
                        std::chrono::milliseconds wait);

    /// The cached verdict, at once: true for a path never probed; false while a probe has been
    /// running for `slow_after` or longer. Never probes.
    bool reachable(const std::filesystem::path& path) const;

    /// Stores a verdict the caller just established, fresh for `fresh_for`.
    void record(const std::filesystem::path& path, bool verdict);

    /// The default probe: `stat` (following links) succeeds.
    static bool default_probe(const std::filesystem::path& path);

private:
    struct Entry {
        bool verdict = true;
        Clock::time_point fresh_until{};
        std::optional<Clock::time_point> probing_since;
    };
    struct Completion;

    Clock::time_point now() const;
    static void run_probe(std::shared_ptr<Reachability> cache, std::filesystem::path path,
                          std::shared_ptr<Completion> done);

    Probe probe_;
    Clock::duration fresh_for_ = std::chrono::seconds(10);
    Clock::duration slow_after_ = std::chrono::seconds(1);
    Now now_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, Entry> entries_;
};

} // namespace source_health
