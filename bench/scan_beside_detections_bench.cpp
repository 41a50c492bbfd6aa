// A folder scan of 300 photos while two clients read GET "/detections" back to back through the
// running server, beside the same scan alone in the same run (the order alternates per
// iteration, since every run adds rows). "ratio" = scan wall time with the reads / alone (goal
// <= 2); "reads_per_s" is what the two loops got answered meanwhile, "read_failures" the
// answers that were not 200.
#include "bench/bench_size.hpp"
#include "bench/tiny_model_bed.hpp"
#include "bench/served_bed.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Measures how much concurrent GET "/detections" requests slow a folder scan. A fixture, built on
// first use and kept for the whole process, owns a running server and a folder of generated JPEGs.
// Each iteration scans those files twice against the same store, once undisturbed and once with
// reader threads sending requests to the server's port. Times and read counts add up over the
// iterations and become counters after the loop, so the counters are means and totals, not
// medians.
const std::size_t kPhotos = bench_bed::sized<std::size_t>(300, 12);
constexpr std::uint32_t kWidth = 1200;
constexpr std::uint32_t kHeight = 800;
const std::size_t kIndexRows = bench_bed::sized<std::size_t>(1000, 100);
constexpr int kReaders = 2;

// `bed` is declared before `files` because the constructor body writes the photos below `bed.dir`.
// They are deleted with that folder when the bed is destroyed.
struct ScanReadsFixture {
    bench_bed::ServedBed bed{
        "wrenlo-scan-reads-bench", kIndexRows, [](db::Connection& conn) {
            if (!conn.execute(
                    "INSERT INTO sessions (id, catalog, image_count) VALUES (1, 'Bench', 0)"))
                std::abort();
        }};
    std::vector<std::filesystem::path> files;

    ScanReadsFixture() {
        std::filesystem::create_directories(bed.dir / "photos");
        for (std::size_t i = 0; i < kPhotos; ++i) {
            const auto path = bed.dir / "photos" / ("p" + std::to_string(i) + ".jpg");
            bench_bed::write_bytes(path, bench_bed::red_photo_jpeg(i, kWidth, kHeight, 85, 7u));
            files.push_back(path);
        }
    }

    struct Loaded {
        double scan_ms = 0;
        std::uint64_t reads = 0;
        std::uint64_t failures = 0;
    };

    /// The scan with `kReaders` loops reading GET "/detections" from its start to its end.
    Loaded scan_with_reads(std::uint64_t serial) {
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> reads{0};
        std::atomic<std::uint64_t> failures{0};
        Loaded out;
        {
            // The counters stand outside this block because the readers use them by reference
            // until the block's end joins the threads. The loops watch `stop`, not the jthread's
            // own stop token, so `stop` must be set before that join or it would wait forever. A
            // request under way at that moment still finishes and is counted, which is why the
            // totals are loaded after the block.
            std::vector<std::jthread> readers;
            for (int r = 0; r < kReaders; ++r)
                readers.emplace_back([&] {
                    while (!stop.load()) {
                        const auto answer =
                            test_http::fetch(bed.port, "GET", "/detections",
                                             {{"Authorization", "Bearer " + bed.token}});
                        benchmark::DoNotOptimize(answer.body.data());
                        ++reads;
                        if (answer.status != 200) ++failures;
                    }
                });
            out.scan_ms = bench_bed::run_folder_once(
                *bed.created, 1000 + serial, 1, "fp:bench-" + std::to_string(serial) + "-", files);
            stop = true;
        }
        out.reads = reads.load();
        out.failures = failures.load();
        return out;
    }
};

ScanReadsFixture& scan_reads_fixture() {
    static ScanReadsFixture f;
    return f;
}

void BM_FolderScanBesideDetectionsReads(benchmark::State& state) {
    auto& f = scan_reads_fixture();
    if (!f.bed.error.empty()) {
        state.SkipWithError(f.bed.error.c_str());
        return;
    }
    // Raised before each scan, so no two scans share a number or fingerprint prefix: the first
    // iteration uses 1001 with "fp:bench-1-", then 1002 with "fp:bench-2-".
    std::uint64_t serial = 0;
    double alone_ms = 0;
    double loaded_ms = 0;
    std::uint64_t reads = 0;
    std::uint64_t failures = 0;
    for (auto _ : state) {
        const bool loaded_first = serial % 2 == 1;
        auto loaded = [&] {
            const auto run = f.scan_with_reads(++serial);
            loaded_ms += run.scan_ms;
            reads += run.reads;
            failures += run.failures;
        };
        if (loaded_first) loaded();
        ++serial;
        alone_ms += bench_bed::run_folder_once(*f.bed.created, 1000 + serial, 1,
                                               "fp:bench-" + std::to_string(serial) + "-", f.files);
        if (!loaded_first) loaded();
    }
    const double runs = double(state.iterations());
    state.counters["alone_ms"] = alone_ms / runs;
    state.counters["with_reads_ms"] = loaded_ms / runs;
    // Total over total: alone scans of 400 and 600 ms beside loaded ones of 700 and 1100 ms give
    // 1800 / 1000 = 1.8.
    state.counters["ratio"] = loaded_ms / alone_ms;
    state.counters["reads_per_s"] = double(reads) / (loaded_ms / 1000.0);
    state.counters["read_failures"] = double(failures);
}
BENCHMARK(BM_FolderScanBesideDetectionsReads)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(4));

} // namespace
