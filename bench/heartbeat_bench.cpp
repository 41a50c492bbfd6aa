// GET "/heartbeat" (the plug-in's status poll) while a plug-in batch runs and bumps the data
// generation continually, against GET "/health" in the same run: requests per second of each
// and their ratio. The heartbeat answer must stay cheap although every photo moves the
// generation (the pending count is reused for a few seconds).
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int CONNECTIONS = 8;
constexpr int REQUESTS_PER_CONNECTION = 200;

/// Requests per second of `target` over CONNECTIONS keep-alive connections.
double requests_per_second(std::uint16_t port, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::int64_t& failures) {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> failed{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < CONNECTIONS; ++c)
        threads.emplace_back([&] {
            test_http::Connection connection(port);
            for (int i = 0; i < REQUESTS_PER_CONNECTION; ++i) {
                test_http::Answer answer = connection.request("GET", target, headers);
                if (!answer.ok || answer.status != 200) {
                    failed.fetch_add(1);
                    return;
                }
                done.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    failures += failed.load();
    return seconds > 0 ? static_cast<double>(done.load()) / seconds : 0;
}

void BM_HeartbeatDuringBatchVsHealth(benchmark::State& state) {
    // The request log writes a line per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-heartbeat-bench") || !bed.serve()) {
        state.SkipWithError("cannot start the server");
        return;
    }
    auto& app = bed.app();
    {
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.status = server::BatchStatus::running;
        app.work.batch.kind = "lr";
        app.work.batch.total = 1'000'000;
        app.work.batch.started_at = server::unix_seconds_now();
        app.work.batch.lr_progress_at = app.work.batch.started_at;
    }
    // The running batch: a photo stored every millisecond bumps the generation.
    std::atomic<bool> stop{false};
    std::thread photos([&] {
        while (!stop.load()) {
            app.db.data_gen->bump();
            {
                std::lock_guard lock(app.work.batch_mutex);
                app.work.batch.lr_progress_at = server::unix_seconds_now();
                ++app.work.batch.done;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const std::vector<std::pair<std::string, std::string>> auth{
        {"Authorization", "Bearer " + bed.token}};
    double heartbeat_rps = 0, health_rps = 0;
    std::int64_t failures = 0;
    for (auto _ : state) {
        heartbeat_rps += requests_per_second(
            bed.port, "/heartbeat?catalog=Bench&plugin_version=1.0", auth, failures);
        health_rps += requests_per_second(bed.port, "/health", {}, failures);
    }
    stop.store(true);
    photos.join();
    const auto runs = static_cast<double>(state.iterations());
    state.counters["heartbeat_per_s"] = heartbeat_rps / runs;
    state.counters["health_per_s"] = health_rps / runs;
    state.counters["heartbeat_vs_health"] = health_rps > 0 ? heartbeat_rps / health_rps : 0;
    state.counters["failures"] = static_cast<double>(failures);
    if (failures > 0) state.SkipWithError("some requests failed");
}

BENCHMARK(BM_HeartbeatDuringBatchVsHealth)
    ->Iterations(bench_bed::runs(3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
