// Pipeline timing lines ("stage=<name> key=value ...") and the process-wide aggregates they
// feed: per metric count, sum, min, max and a window of recent samples, plus finished photos.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Aggregates of one metric (milliseconds).
struct StageStat {
    std::deque<double> samples; ///< the latest 256, oldest first
    std::uint64_t count = 0;
    double sum = 0;
    double min = 0;
    double max = 0;
    /// The p-quantile (0..1) of the window; 0 for an empty window.
    static double pct(const StageStat& stat, double p);
};

struct PerfMetrics {
    std::deque<std::chrono::steady_clock::time_point> done_times;
    std::optional<std::string> last_lr_id;
    std::map<std::string, double> last_values;
    std::map<std::string, StageStat> stages;
    /// Finished photos per second over the last 20 seconds; nothing with fewer than two.
    static std::optional<double> rate_per_sec(const PerfMetrics& metrics,
                                              std::chrono::steady_clock::time_point now);
};

/// The process-wide metrics and their mutex.
struct PerfMetricsSlot {
    std::mutex mutex;
    PerfMetrics metrics;
};
PerfMetricsSlot& perf_metrics();

/// True when WRENLO_PERF is set (any value); read once per process.
bool perf_enabled();

/// Parses one timing line and records its recognised samples. Never fails; with WRENLO_PERF set
/// the line is also echoed to stderr.
void perf_log(std::string_view line);

/// Records one finished photo.
void perf_mark_photo_done();

/// Test seam: every timing line is also handed to `observer` (empty: none), on the writer's
/// thread.
void set_perf_line_observer(std::function<void(std::string_view)> observer);

} // namespace server
