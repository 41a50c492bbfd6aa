// GET "/thumbnail/{lr_id}?v=1&s=1" (the page's grid of thumbnails, read from their files) over 64
// keep-alive connections, against GET "/health" on the same server in the same run: requests per
// second of each and their ratio.
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/atomic_file.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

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

constexpr int CONNECTIONS = 64;
constexpr int REQUESTS_PER_CONNECTION = 200;
constexpr int PHOTOS = 256;

/// Requests per second over CONNECTIONS keep-alive connections, each request's target from
/// `target_of`, each with the bearer `token`.
template <class TargetOf>
double requests_per_second(std::uint16_t port, const std::string& token, TargetOf target_of,
                           std::int64_t& failures) {
    const std::vector<std::pair<std::string, std::string>> auth = {
        {"Authorization", "Bearer " + token}};
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> failed{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < CONNECTIONS; ++c)
        threads.emplace_back([&] {
            test_http::Connection connection(port);
            for (int i = 0; i < REQUESTS_PER_CONNECTION; ++i) {
                test_http::Answer answer = connection.request("GET", target_of(), auth);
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

void BM_ThumbnailVsHealth(benchmark::State& state) {
    // The request log writes a line per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-thumbnail-bench") || !bed.serve()) {
        state.SkipWithError("cannot start the server");
        return;
    }
    // Thumbnails of the usual size (short side 800), one file per photo.
    std::vector<std::uint8_t> pixels(std::size_t(1200) * 800 * 4, 128);
    auto jpeg = server::encode_thumb_from_rgba(pixels, 1200, 800, 800);
    if (!jpeg) {
        state.SkipWithError("cannot encode a thumbnail");
        return;
    }
    const std::string bytes(jpeg->begin(), jpeg->end());
    for (int i = 0; i < PHOTOS; ++i) {
        const std::string id = "fp:" + std::to_string(i);
        (void)server::write_thumb_file(
            server::thumb_path_for(bed.app().thumbs_dir, lrcat::safe_lr_id(id), false), bytes);
    }
    std::atomic<int> next{0};
    double thumb_rps = 0, health_rps = 0;
    std::int64_t failures = 0;
    for (auto _ : state) {
        thumb_rps = requests_per_second(
            bed.port, bed.token,
            [&] {
                return "/thumbnail/fp:" + std::to_string(next.fetch_add(1) % PHOTOS) + "?v=1&s=1";
            },
            failures);
        health_rps = requests_per_second(
            bed.port, bed.token, [] { return std::string("/health"); }, failures);
    }
    state.counters["thumbnail_per_s"] = thumb_rps;
    state.counters["health_per_s"] = health_rps;
    state.counters["ratio"] = thumb_rps > 0 ? health_rps / thumb_rps : 0;
    state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_ThumbnailVsHealth)->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
