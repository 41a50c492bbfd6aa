// Cost of the bounded encoder call: one box through `classify_bounded` (a thread per call and a
// channel) against the same crop identified directly, with the stand-in encoder, in one run.
// The "ratio" counter is bounded time over direct time.
#include "core/bioclip/engine.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/ingest/classify_bounded.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// Three benchmarks share one fixture, built on first use: a generated encoder, an index with its
// matching catalog, one image of random bytes and one box. Each benchmark fetches it first and
// skips with its error text when the engine is null. Two of them time one road alone, and the
// third runs both roads inside each iteration and reports their mean times and ratio.
constexpr std::size_t kVectors = 2000;
constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1067;

// A null engine marks a failed build, with the reason in error; pixels and box are filled only
// once the engine has loaded. The bounded call takes the two shared pointers themselves, while the
// direct call only dereferences them.
struct BoundedFixture {
    std::shared_ptr<const bioclip::BioclipEngine> engine;
    std::shared_ptr<const common::PixelBytes> pixels;
    inference::Detection box;
    std::string error;
};

// Stand-in encoder, catalog and index generated once per run (never committed).
const BoundedFixture &bounded_fixture() {
    // The static initialiser runs once per process, so a failed build is kept too and later
    // benchmarks skip without trying again.
    static const BoundedFixture f = [] {
        BoundedFixture f;
        const auto dir = std::filesystem::temp_directory_path() / "wrenlo-classify-bounded-bench";
        std::filesystem::create_directories(dir);
        const std::string command =
            testing_support::python() + " " +
            (testing_support::source_dir() / "core/tests/tools/onnx_models.py").string() +
            " bioclip_encoder " + (dir / "encoder.onnx").string() + " > /dev/null";
        if (std::system(command.c_str()) != 0) {
            f.error = "encoder generation failed";
            return f;
        }
        if (!usearch_fixture::write_index(dir / "species.usearch",
                                          usearch_fixture::random_unit_vectors(kVectors, 5))) {
            f.error = "index generation failed";
            return f;
        }
        std::ofstream catalog(dir / "catalog.json");
        catalog << "[";
        // One entry per index vector, with the number making each name distinct: i = 0 writes no
        // comma and ends in "s0", i = 1 starts with a comma and ends in "s1".
        for (std::size_t i = 0; i < kVectors; ++i)
            catalog << (i ? "," : "") << R"([["Animalia","Chordata","Aves","O","F","Genus","s)" << i
                    << R"("],null])";
        catalog << "]";
        // Closing flushes the buffered text; without it the engine below could read a truncated
        // catalog.
        catalog.close();
        auto engine = bioclip::BioclipEngine::from_file(dir / "encoder.onnx", dir / "species.usearch",
                                                        dir / "catalog.json", false, false,
                                                        std::nullopt, false);
        if (!engine) {
            f.error = engine.error().message;
            return f;
        }
        f.engine = std::move(*engine);
        // A fixed seed gives the same bytes on each run. The buffer holds four bytes per pixel,
        // 1600 * 1067 * 4 = 6,828,800.
        std::mt19937 rng(3);
        common::PixelBytes rgba(std::size_t(kWidth) * kHeight * 4);
        for (auto &b : rgba) b = std::uint8_t(rng());
        f.pixels = std::make_shared<const common::PixelBytes>(std::move(rgba));
        f.box.class_name = "bird";
        // Taken as fractions of the image, the box spans 720 by about 694 pixels.
        f.box.x1 = 0.2f;
        f.box.y1 = 0.15f;
        f.box.x2 = 0.65f;
        f.box.y2 = 0.8f;
        return f;
    }();
    return f;
}

double ms_of(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_DirectIdentify(benchmark::State &state) {
    const auto &f = bounded_fixture();
    if (!f.engine) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        auto out = f.engine->identify_sync_profiled(*f.pixels, kWidth, kHeight, f.box, 5);
        if (!out) return state.SkipWithError(out.error().message.c_str());
        benchmark::DoNotOptimize(out->embedding.data());
    }
}
BENCHMARK(BM_DirectIdentify)->Unit(benchmark::kMillisecond);

void BM_BoundedIdentify(benchmark::State &state) {
    const auto &f = bounded_fixture();
    if (!f.engine) return state.SkipWithError(f.error.c_str());
    // Built before the loop, so its construction is not timed.
    const server::ServerState server_state;
    for (auto _ : state) {
        auto out = server::classify_bounded(server_state, f.engine, f.pixels, kWidth, kHeight,
                                            f.box, 5);
        if (!out) return state.SkipWithError(out.error().message.c_str());
        benchmark::DoNotOptimize(out->embedding.data());
    }
}
BENCHMARK(BM_BoundedIdentify)->Unit(benchmark::kMillisecond);

// Both roads alternately on the same crop, so that the ratio shares one machine state.
void BM_BoundedOverDirect(benchmark::State &state) {
    const auto &f = bounded_fixture();
    if (!f.engine) return state.SkipWithError(f.error.c_str());
    const server::ServerState server_state;
    double direct_ms = 0, bounded_ms = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto direct = f.engine->identify_sync_profiled(*f.pixels, kWidth, kHeight, f.box, 5);
        // Ends the direct interval and starts the bounded one, so nothing runs untimed between the
        // two calls.
        auto t1 = std::chrono::steady_clock::now();
        auto bounded = server::classify_bounded(server_state, f.engine, f.pixels, kWidth, kHeight,
                                                f.box, 5);
        auto t2 = std::chrono::steady_clock::now();
        // Both results are checked after t2, which keeps the checks out of both intervals.
        if (!direct || !bounded) return state.SkipWithError("identification failed");
        direct_ms += ms_of(t1 - t0);
        bounded_ms += ms_of(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["direct_ms"] = direct_ms / n;
    state.counters["bounded_ms"] = bounded_ms / n;
    // The totals give the same ratio as the means, since n cancels: 30 ms and 33 ms over 3
    // iterations report 10, 11 and 1.1. A zero direct total gives 0 instead of a division by zero.
    state.counters["ratio"] = direct_ms > 0 ? bounded_ms / direct_ms : 0.0;
}
BENCHMARK(BM_BoundedOverDirect)->Unit(benchmark::kMillisecond);

} // namespace
