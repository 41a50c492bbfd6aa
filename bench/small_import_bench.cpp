// The import of 1,000 small JPEGs (1200 x 800) by a folder source's scan
// (`server::run_source_scan`, no models installed: read, decode, thumbnail and each photo's rows
// stored under the writer), every stored photo forgotten before each run, against the bare
// reference in the same run: the first 250 of the JPEGs already in memory, decoded and handed to
// the common photo ingest one after the other on one thread (`bench_bed::ingest_jpegs_directly`).
// Reports the medians per photo of both, wall time and the process's CPU: "ratio" = scan wall /
// reference wall, "cpu_ratio" = scan CPU / reference CPU.
#include "bench/bench_size.hpp"
#include "bench/folder_source_bed.hpp"
#include "bench/ingest_reference.hpp"
#include "bench/tiny_model_bed.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_scan_run.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

const int kPhotos = bench_bed::sized<int>(1000);
const int kReferencePhotos = bench_bed::sized<int>(250);

double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/// Wall and CPU seconds of one timed run.
struct Spent {
    double wall = 0;
    double cpu = 0;
};

template <class F> Spent spent_on(F&& run) {
    const double cpu = process_cpu_s();
    const auto start = std::chrono::steady_clock::now();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            process_cpu_s() - cpu};
}

struct ImportBench {
    std::filesystem::path home;
    std::filesystem::path root;
    std::vector<std::string> jpegs; ///< the reference's
    std::int64_t ref_session = 0;   ///< the reference's session, kept
    std::optional<server::CreatedState> created;

    ImportBench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wrenlo-bench-import-XXXXXX").string();
        home = mkdtemp(pattern.data());
        root = home / "Photos";
        for (int i = 0; i < kPhotos; ++i) {
            const auto dir = root / ("d" + std::to_string(i / 100));
            std::filesystem::create_directories(dir);
            const auto bytes = bench_bed::red_photo_jpeg(std::size_t(i), 1200, 800, 85, 23u);
            bench_bed::write_bytes(dir / ("IMG_" + std::to_string(i) + ".jpg"), bytes);
            if (i < kReferencePhotos) jpegs.emplace_back(bytes.begin(), bytes.end());
        }
        created.emplace(bench_bed::folder_source_state(home, root, [&](db::Connection& conn) {
            auto session = conn.execute("INSERT INTO sessions (catalog, image_count) VALUES "
                                        "('Ref', 0) RETURNING id");
            if (!session || session->row_count() == 0) std::abort();
            ref_session = session->get_int64(0, 0).value_or(0);
        }));
    }
    ~ImportBench() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    /// Nothing stored: the next scan imports every file.
    void forget_all() {
        {
            auto writer = app().db.writer.lock();
            for (const char* sql :
                 {"DELETE FROM detections", "DELETE FROM images", "DELETE FROM retired_detections",
                  "DELETE FROM retired_images", "DELETE FROM pending_thumbnails"})
                (void)writer->execute(sql);
            (void)writer->execute("DELETE FROM sessions WHERE id <> ?", {ref_session});
            (void)writer->execute("CHECKPOINT");
        }
        std::error_code ec;
        std::filesystem::remove_all(home / "thumbnails", ec);
    }

    std::int64_t count(const char* sql) { return bench_bed::writer_count(app(), sql); }
};

void BM_SmallJpegImportAgainstBareIngest(benchmark::State& state) {
    static ImportBench b;
    std::vector<double> scan_wall, scan_cpu, ref_wall, ref_cpu;
    for (auto _ : state) {
        b.forget_all();
        const Spent scan = spent_on([&] {
            server::run_source_scan(b.created->state, "Photos", b.root.string(), false, {});
        });
        {
            std::lock_guard lock(b.app().work.batch_mutex);
            if (b.app().work.batch.status != server::BatchStatus::done)
                state.SkipWithError("scan did not finish");
        }
        if (b.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'") != kPhotos)
            state.SkipWithError("the scan did not store every photo");
        b.forget_all();
        const Spent ref = spent_on([&] {
            bench_bed::ingest_jpegs_directly(b.created->state, "Ref", b.ref_session, b.jpegs,
                                             "fp:ref-", "bench.jpg");
        });
        scan_wall.push_back(scan.wall / kPhotos);
        scan_cpu.push_back(scan.cpu / kPhotos);
        ref_wall.push_back(ref.wall / kReferencePhotos);
        ref_cpu.push_back(ref.cpu / kReferencePhotos);
    }
    state.counters["photos"] = kPhotos;
    state.counters["scan_ms"] = bench_bed::median_of(scan_wall) * kPhotos * 1000.0;
    state.counters["scan_cpu_ms"] = bench_bed::median_of(scan_cpu) * kPhotos * 1000.0;
    state.counters["reference_ms_per_photo"] = bench_bed::median_of(ref_wall) * 1000.0;
    state.counters["reference_cpu_ms_per_photo"] = bench_bed::median_of(ref_cpu) * 1000.0;
    state.counters["ratio"] = bench_bed::median_of(scan_wall) / bench_bed::median_of(ref_wall);
    state.counters["cpu_ratio"] = bench_bed::median_of(scan_cpu) / bench_bed::median_of(ref_cpu);
}

} // namespace

BENCHMARK(BM_SmallJpegImportAgainstBareIngest)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(3));
