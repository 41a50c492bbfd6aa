// A re-run batch over 200 stored photos with the stand-in detector and species encoder and the
// default 3 workers, from queueing to the end of the batch. In the same run, per photo, the bare
// work: read and decode the thumbnail, one detector run, one encoder run per box; once on one
// thread and once on as many threads as the re-run has workers, taking the photos in turn.
// Reports photos/s of the re-run, "ratio" = re-run wall time / one-thread bare time and
// "ratio_same_threads" = re-run wall time / bare time on the workers' thread count. The database
// runs with the thread count the server gives it while an analysis runs
// (WRENLO_ANALYSIS_DB_THREADS, 2 by default); the bare work uses no database.
#include "bench/bench_size.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

const std::size_t kRerunPhotos = bench_bed::sized<std::size_t>(200);
constexpr std::uint32_t kThumbWidth = 768;
constexpr std::uint32_t kThumbHeight = 512;
const std::size_t kRerunIndexRows = bench_bed::sized<std::size_t>(1000, 100);
constexpr std::size_t kRerunWorkers = 3; // the re-run's default worker count

using RerunBenchClock = std::chrono::steady_clock;

double rerun_bench_ms(RerunBenchClock::time_point from) {
    return std::chrono::duration<double, std::milli>(RerunBenchClock::now() - from).count();
}

struct RerunBenchFixture {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    inference::Detector detector;
    std::shared_ptr<bioclip::BioclipEngine> engine;
    std::vector<std::filesystem::path> thumbs;
    std::string error;

    RerunBenchFixture() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-rerun-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "thumbnails");
        auto models = bench_bed::make_tiny_models(dir, kRerunIndexRows);
        if (!models.error.empty()) {
            error = models.error;
            return;
        }
        created.emplace(bench_bed::make_bench_state(dir, [&](db::Connection& conn) {
            for (std::size_t i = 0; i < kRerunPhotos; ++i) {
                const auto path = dir / "thumbnails" / ("bench-" + std::to_string(i) + ".jpg");
                bench_bed::write_bytes(
                    path, bench_bed::red_photo_jpeg(i, kThumbWidth, kThumbHeight, 85, 3u));
                thumbs.push_back(path);
                if (!conn.execute("INSERT INTO images (lr_id, catalog, thumbnail_path) VALUES "
                                  "(?, 'Bench', ?)",
                                  {"bench-" + std::to_string(i), path.string()}))
                    std::abort();
            }
        }));
        detector = models.detector;
        engine = models.engine;
        bench_bed::install_tiny_models(app(), models);
        cap_db_threads();
    }
    void cap_db_threads() { bench_bed::cap_db_threads(*created, db_threads, error); }
    std::int64_t db_threads = 0;
    ~RerunBenchFixture() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    /// Queues one re-run of every photo and waits for its batch to end; false after 10 minutes.
    bool run_once(std::uint64_t serial) {
        server::Rerun job;
        job.label = "Bench";
        job.scope = "all";
        job.reason = "bench " + std::to_string(serial);
        created->state.enqueue_batch("rerun", "Bench", std::move(job));
        server::try_dispatch_next(created->state);
        const auto limit = RerunBenchClock::now() + std::chrono::minutes(10);
        while (RerunBenchClock::now() < limit) {
            {
                std::lock_guard lock(app().work.batch_mutex);
                const auto& b = app().work.batch;
                if (b.kind == "rerun" && b.reason == "bench " + std::to_string(serial) &&
                    b.status == server::BatchStatus::done)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

/// The bare work of one photo: read and decode the thumbnail, detect, encode and rank each box.
/// The error, or empty.
std::string rerun_bare_photo(RerunBenchFixture& f, const std::filesystem::path& path) {
    const auto bytes = bench_bed::file_bytes(path);
    auto decoded = inference::decode_jpeg_bytes(bytes);
    if (!decoded) return "decode failed";
    auto found =
        inference::run_rtdetr_sync(f.detector, decoded->pixels, decoded->width, decoded->height);
    if (!found) return found.error().message;
    for (const auto& box : *found)
        (void)f.engine->classify_sync_unfiltered(decoded->pixels, decoded->width, decoded->height,
                                                 box, 5);
    return {};
}

/// The bare work of every photo on `threads` threads, each taking the next photo; the first
/// error, or empty.
std::string rerun_bare_all(RerunBenchFixture& f, std::size_t threads) {
    std::atomic<std::size_t> next{0};
    std::vector<std::string> errors(threads);
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (std::size_t i = next++; i < f.thumbs.size() && errors[t].empty(); i = next++)
                    errors[t] = rerun_bare_photo(f, f.thumbs[i]);
            });
    }
    for (auto& error : errors)
        if (!error.empty()) return error;
    return {};
}

RerunBenchFixture& rerun_bench_fixture() {
    static RerunBenchFixture f;
    return f;
}

void BM_Rerun200PhotosThreeWorkers(benchmark::State& state) {
    auto& f = rerun_bench_fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    double rerun_ms = 0, bare_ms = 0, bare_threads_ms = 0;
    std::uint64_t serial = 0;
    std::size_t photos = 0;
    for (auto _ : state) {
        const auto start = RerunBenchClock::now();
        if (!f.run_once(++serial)) return state.SkipWithError("the re-run did not end in 10 min");
        rerun_ms += rerun_bench_ms(start);

        const auto bare = RerunBenchClock::now();
        if (auto error = rerun_bare_all(f, 1); !error.empty())
            return state.SkipWithError(error.c_str());
        bare_ms += rerun_bench_ms(bare);

        const auto bare_threads = RerunBenchClock::now();
        if (auto error = rerun_bare_all(f, kRerunWorkers); !error.empty())
            return state.SkipWithError(error.c_str());
        bare_threads_ms += rerun_bench_ms(bare_threads);
        photos += kRerunPhotos;
    }
    state.counters["photos_per_s"] = rerun_ms > 0 ? double(photos) * 1000.0 / rerun_ms : 0.0;
    state.counters["ratio"] = bare_ms > 0 ? rerun_ms / bare_ms : 0.0;
    state.counters["ratio_same_threads"] = bare_threads_ms > 0 ? rerun_ms / bare_threads_ms : 0.0;
    state.counters["db_threads"] = double(f.db_threads);
}
// The CPU column counts every thread of the process (the workers, the encoder threads and the
// bare threads too), not the main thread's polling alone.
BENCHMARK(BM_Rerun200PhotosThreeWorkers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(2))
    ->MeasureProcessCPUTime();

} // namespace
