// Timing lines from many threads at once: `perf_log` (parse outside the lock, apply under it)
// against the bare reference of appending the same lines to a vector under one mutex, both from
// 16 threads in the same run; time per line and ratio.
#include "bench/bench_size.hpp"
#include "desktop/server/perf_metrics.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int THREADS = 16;
constexpr int LINES_PER_THREAD = 20'000;

const std::vector<std::string>& lines() {
    static const std::vector<std::string> text{
        "stage=persist db_wait_ms=12.5 ms=40.0 lr_id=abc",
        "stage=rtdetr lr_id=a px=640x480 queue_ms=0.0 decode_ms=3.0 infer_ms=20.0",
        "stage=bioclip lr_id=b dets=2 decode_ms=0.0 classify_ms=30.1 preprocess_ms=2.0 "
        "encode_ms=25.0 search_ms=3.1 per_det_ms=15.0",
        "stage=thumb ms=5.2 lr_id=c",
        "stage=identify lr_id=d e2e_ms=250.0 inflight=3 after=1",
    };
    return text;
}

/// Nanoseconds per line of THREADS threads each handing LINES_PER_THREAD lines to `sink`.
template <class Sink> double ns_per_line(Sink sink) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&sink, t] {
            const auto& text = lines();
            for (int i = 0; i < LINES_PER_THREAD; ++i)
                sink(text[std::size_t(i + t) % text.size()]);
        });
    for (auto& thread : threads)
        thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           (double(THREADS) * LINES_PER_THREAD);
}

void BM_PerfLogVsLockedVector(benchmark::State& state) {
    double bare_ns = 0, perf_ns = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<std::string> kept;
        kept.reserve(std::size_t(THREADS) * LINES_PER_THREAD);
        bare_ns = ns_per_line([&](const std::string& line) {
            std::lock_guard lock(mutex);
            kept.push_back(line);
        });
        benchmark::DoNotOptimize(kept.data());
        perf_ns = ns_per_line([](const std::string& line) { server::perf_log(line); });
    }
    state.counters["bare_ns"] = bare_ns;
    state.counters["perf_log_ns"] = perf_ns;
    state.counters["ratio"] = bare_ns > 0 ? perf_ns / bare_ns : 0;
}

BENCHMARK(BM_PerfLogVsLockedVector)->Iterations(bench_bed::runs(3))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
