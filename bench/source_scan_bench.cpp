// A folder source of 100,000 generated photo files (1,500 folders, depth 3, RAW+JPEG pairs, one
// .xmp per RAW): walk, identity reads, pairing and planning, for a first scan and for an
// unchanged rescan, against `find -printf '%s %T@'` over the same tree in the same run.
#include "bench/bench_size.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kTop = 10, kMid = 10, kLeaf = 15;      // 1,500 leaf folders
const int kPhotos = bench_bed::sized<int>(100000);                       // photo files (RAW and JPEG)
constexpr int kLeaves = kTop * kMid * kLeaf;

struct BenchTree {
    std::filesystem::path root;
    double find_seconds = 0;

    BenchTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wrenlo-bench-scan-XXXXXX").string();
        root = mkdtemp(pattern.data());
        int leaf = 0;
        for (int t = 0; t < kTop; ++t)
            for (int m = 0; m < kMid; ++m)
                for (int l = 0; l < kLeaf; ++l) {
                    const auto dir = root / ("y" + std::to_string(2000 + t)) /
                                     ("m" + std::to_string(m)) / ("d" + std::to_string(l));
                    std::filesystem::create_directories(dir);
                    // 50,000 pairs spread evenly: 33 or 34 per folder.
                    const int pairs = kPhotos / 2 / kLeaves + (leaf++ < kPhotos / 2 % kLeaves);
                    for (int p = 0; p < pairs; ++p) {
                        const std::string stem = "IMG_" + std::to_string(p);
                        std::ofstream(dir / (stem + ".CR2")).put('r');
                        std::ofstream(dir / (stem + ".JPG")).put('j');
                        std::ofstream(dir / (stem + ".xmp")).put('x');
                    }
                }
        // Warm the cache, then time `find` the same way the scan is timed (best of three).
        for (int i = 0; i < 4; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::string cmd = "find '" + root.string() + "' -printf '%s %T@\\n' >/dev/null";
            if (std::system(cmd.c_str()) != 0) std::abort();
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (i > 0 && (find_seconds == 0 || s < find_seconds)) find_seconds = s;
        }
    }
    ~BenchTree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

BenchTree& tree() {
    static BenchTree t;
    return t;
}

/// One scan as the scan run does it: one index of the stored photos, walk, identities, pairing,
/// plan.
source_scan::ScanPlan scan_once(const std::vector<source_scan::KnownFile>& stored) {
    const source_scan::KnownIndex known(stored);
    auto walked = source_scan::walk_source_checked(tree().root, {});
    source_scan::fill_file_ids(known, walked.files);
    auto [kept, companions] = source_scan::collapse_raw_jpeg_pairs(known, std::move(walked.files));
    benchmark::DoNotOptimize(companions);
    return source_scan::plan_scan(known, kept);
}

/// Runs `once` per iteration (timed on the wall clock) and reports milliseconds per 10,000
/// photo files and the ratio to `find` over the same tree. `once` gives an error text or "".
template <class Fn> void run_timed(benchmark::State& state, Fn&& once) {
    tree();
    double seconds = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string error = once();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    const double per_run = seconds / double(runs);
    state.counters["ms_per_10k_files"] = per_run * 1000.0 * 10000.0 / kPhotos;
    state.counters["find_ms_per_10k_files"] = tree().find_seconds * 1000.0 * 10000.0 / kPhotos;
    state.counters["ratio_to_find"] = per_run / tree().find_seconds;
}

void BM_FirstScan(benchmark::State& state) {
    run_timed(state, [] {
        auto plan = scan_once({});
        return plan.ingest.size() == std::size_t(kPhotos / 2) ? std::string() : "unexpected plan";
    });
}

void BM_UnchangedRescan(benchmark::State& state) {
    // The stored photos as the first scan would have left them.
    std::vector<source_scan::KnownFile> known;
    {
        auto walked = source_scan::walk_source_checked(tree().root, {});
        source_scan::fill_file_ids({}, walked.files);
        auto kept = source_scan::collapse_raw_jpeg_pairs({}, std::move(walked.files)).first;
        for (const auto& f : kept) {
            known.push_back({source_scan::ingest_of(f).lr_id, f.path, f.stat.mtime, f.stat.size,
                             f.stat.ino, source_scan::sidecar_sig_of(f.sidecar), "absent", false,
                             f.stat.birth_ns});
        }
    }
    run_timed(state, [&] {
        auto plan = scan_once(known);
        return plan.unchanged == known.size() ? std::string() : "rescan was not unchanged";
    });
}

/// The walk alone, to tell the file-system part of a scan from the in-memory part.
void BM_WalkOnly(benchmark::State& state) {
    run_timed(state, [] {
        auto walked = source_scan::walk_source_checked(tree().root, {});
        return walked.files.size() == std::size_t(kPhotos) ? std::string() : "unexpected walk";
    });
}

} // namespace

BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond)->MinTime(bench_bed::min_time(2.0));
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->MinTime(bench_bed::min_time(2.0));
BENCHMARK(BM_UnchangedRescan)->Unit(benchmark::kMillisecond)->MinTime(bench_bed::min_time(2.0));
