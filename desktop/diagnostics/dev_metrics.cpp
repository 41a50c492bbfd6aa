// Developer metrics: the JSON view of the timing aggregates, speed, encoder work and skips.
#include "desktop/diagnostics/dev_metrics.hpp"

#include "desktop/batch/work_queue.hpp"
#include "desktop/diagnostics/report_facts.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace server {

namespace {

// A metric key split at its first colon; without one the bucket is "wrenlo".
std::pair<std::string, std::string> bucket_and_task(const std::string& key) {
    // "wrenlo:bioclip_encode" gives "wrenlo" and "bioclip_encode"; later colons stay in the task,
    // so "a:b:c" gives "a" and "b:c".
    const auto colon = key.find(':');
    if (colon == std::string::npos) return {"wrenlo", key};
    return {key.substr(0, colon), key.substr(colon + 1)};
}

// The rows point into `values`, so the caller must keep the map alive and unchanged, here by
// holding the metrics lock, for as long as it uses them.
template <class Value>
std::vector<std::tuple<std::string, std::string, const Value*>>
sorted_by_bucket(const std::map<std::string, Value>& values) {
    std::vector<std::tuple<std::string, std::string, const Value*>> rows;
    for (const auto& [key, value] : values) {
        auto [bucket, task] = bucket_and_task(key);
        rows.emplace_back(std::move(bucket), std::move(task), &value);
    }
    // The map's own order is by whole key, which is not the order by bucket: "a-b:x" precedes
    // "a:x" because "-" sorts before ":", yet bucket "a" belongs before "a-b".
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    return rows;
}

} // namespace

nlohmann::json dev_metrics_json(const ServerState& state,
                                std::chrono::steady_clock::time_point now) {
    const std::string accelerator = windows_encoder_ep_label(state);
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    if (AppState* app = state.app()) {
        // Released at the end of this block, before the metrics lock is taken, so this function
        // does not nest the two. The counters are copied together and therefore match each other.
        std::lock_guard lock(app->work.batch_mutex);
        total = app->work.batch.total;
        done = app->work.batch.done;
    }

    auto& slot = perf_metrics();
    // Held until the function returns, since `metrics` is a reference and the sorted rows point
    // into its maps.
    std::lock_guard lock(slot.mutex);
    const PerfMetrics& metrics = slot.metrics;

    nlohmann::json last_photo = nlohmann::json::array();
    for (const auto& [bucket, task, value] : sorted_by_bucket(metrics.last_values))
        last_photo.push_back({{"bucket", bucket}, {"ms", *value}, {"task", task}});

    nlohmann::json aggregate = nlohmann::json::array();
    for (const auto& [bucket, task, stat] : sorted_by_bucket(metrics.stages)) {
        // A stage without samples reports a mean of 0 instead of dividing by zero.
        const double mean = stat->count > 0 ? stat->sum / double(stat->count) : 0.0;
        aggregate.push_back({{"bucket", bucket},
                             {"count", stat->count},
                             {"max", stat->max},
                             {"mean", mean},
                             {"p50", StageStat::pct(*stat, 0.5)},
                             {"p95", StageStat::pct(*stat, 0.95)},
                             {"task", task},
                             {"total", stat->sum}});
    }

    const auto rate = PerfMetrics::rate_per_sec(metrics, now);
    // The counters are unsigned; without the comparison, 12 done of 10 would wrap to a huge number
    // instead of giving 0.
    const std::uint64_t remaining = total > done ? total - done : 0;
    nlohmann::json eta = nullptr;
    // Seconds turned into minutes: 120 remaining at 2 per second gives 1.0. The value stays null
    // when the rate is unknown or zero, or when nothing remains.
    if (rate && *rate > 0 && remaining > 0) eta = double(remaining) / *rate / 60.0;

    // A stage that has not been recorded since the last reset counts as 0 ms.
    const auto sum_of = [&](const char* key) {
        const auto found = metrics.stages.find(key);
        return found == metrics.stages.end() ? 0.0 : found->second.sum;
    };
    const double encode_ms = sum_of("wrenlo:bioclip_encode");
    const double cpu_ms = sum_of("wrenlo:bioclip_decode") + sum_of("wrenlo:bioclip_preprocess") +
                          sum_of("wrenlo:bioclip_search");

    // The skip log is read inside the metrics lock; its writers never hold both.
    nlohmann::json skips = skip_log_json();

    nlohmann::json answer;
    answer["aggregate"] = std::move(aggregate);
    // "cpuPct" is a switch, not a measured share: 100 as soon as encoding or one of the three
    // other stages has taken time, else 0. "encodeMs" is kept out of "cpuMs".
    answer["bioclipCompute"] = {{"accelerator", accelerator},
                                {"anePct", 0.0},
                                {"cpuMs", cpu_ms},
                                {"cpuPct", encode_ms + cpu_ms > 0 ? 100.0 : 0.0},
                                {"encodeMs", encode_ms},
                                {"gpuPct", 0.0}};
    answer["lastLrId"] = metrics.last_lr_id ? nlohmann::json(*metrics.last_lr_id) : nullptr;
    answer["lastPhoto"] = std::move(last_photo);
    answer["skips"] = std::move(skips);
    answer["speed"] = {{"etaMinutes", eta},
                       {"imagesPerSec", rate ? nlohmann::json(*rate) : nlohmann::json()},
                       {"remaining", remaining},
                       {"windowSecs", 20.0}};
    return answer;
}

Result<Response> get_dev_metrics(ServerState& state, const Request&) {
    return Response::json(200, dev_metrics_json(state, std::chrono::steady_clock::now()).dump());
}

Result<Response> post_dev_metrics(ServerState&, const Request&) {
    {
        // The inner block lets go of the metrics lock before the skip log is cleared. A reader
        // that comes between the two steps sees empty metrics beside the old skips.
        auto& slot = perf_metrics();
        std::lock_guard lock(slot.mutex);
        slot.metrics = PerfMetrics{};
    }
    clear_skip_log();
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
