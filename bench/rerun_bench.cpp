// A re-run batch over 200 stored photos with the stand-in detector and species encoder and the
// default 3 workers, from queueing to the end of the batch. In the same run, per photo, the bare
// work: read and decode the thumbnail, one detector run, one encoder run per box (one thread).
// Reports photos/s of the re-run and "ratio" = re-run wall time / bare work time.
#include "core/bioclip/engine.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/dispatcher.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

namespace {

constexpr std::size_t kRerunPhotos = 200;
constexpr std::uint32_t kThumbWidth = 768;
constexpr std::uint32_t kThumbHeight = 512;
constexpr std::size_t kRerunIndexRows = 1000;

using RerunBenchClock = std::chrono::steady_clock;

double rerun_bench_ms(RerunBenchClock::time_point from) {
    return std::chrono::duration<double, std::milli>(RerunBenchClock::now() - from).count();
}

/// A red-dominant thumbnail (the stand-in detector boxes red) with its own texture.
std::vector<std::uint8_t> rerun_bench_jpeg(std::size_t seed) {
    std::vector<std::uint8_t> rgb(std::size_t(kThumbWidth) * kThumbHeight * 3);
    std::mt19937 rng(std::uint32_t(seed) * 7919u + 3u);
    for (std::uint32_t y = 0; y < kThumbHeight; ++y)
        for (std::uint32_t x = 0; x < kThumbWidth; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * kThumbWidth + x) * 3];
            const int wave = int((x * 3 + y * 5 + seed * 11) % 32);
            p[0] = std::uint8_t(190 + (wave + int(seed % 40)) % 60);
            p[1] = std::uint8_t(30 + wave);
            p[2] = std::uint8_t(30 + (rng() & 15));
        }
    auto jpeg = inference::encode_jpeg_rgb(rgb, kThumbWidth, kThumbHeight, 85);
    if (!jpeg) std::abort();
    return *jpeg;
}

std::vector<std::uint8_t> rerun_bench_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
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
        const std::string tools =
            testing_support::python() + " " +
            (testing_support::source_dir() / "core/tests/tools/onnx_models.py").string() + " ";
        if (std::system((tools + "detector " + (dir / "detector.onnx").string() + " > /dev/null")
                            .c_str()) != 0 ||
            std::system((tools + "bioclip_encoder " + (dir / "encoder.onnx").string() +
                         " > /dev/null")
                            .c_str()) != 0) {
            error = "model generation failed";
            return;
        }
        if (!usearch_fixture::write_index(dir / "species.usearch",
                                          usearch_fixture::random_unit_vectors(kRerunIndexRows, 17))) {
            error = "index generation failed";
            return;
        }
        {
            std::ofstream catalog(dir / "catalog.json");
            catalog << "[";
            for (std::size_t i = 0; i < kRerunIndexRows; ++i)
                catalog << (i ? "," : "") << R"([["Animalia","Chordata","Aves","O","F","Genus","s)"
                        << i << R"("],null])";
            catalog << "]";
        }
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) std::abort();
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn)) std::abort();
        for (std::size_t i = 0; i < kRerunPhotos; ++i) {
            const auto path = dir / "thumbnails" / ("bench-" + std::to_string(i) + ".jpg");
            const auto jpeg = rerun_bench_jpeg(i);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
            thumbs.push_back(path);
            if (!conn->execute("INSERT INTO images (lr_id, catalog, thumbnail_path) VALUES (?, "
                               "'Bench', ?)",
                               {"bench-" + std::to_string(i), path.string()}))
                std::abort();
        }
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) std::abort();
        server::ServerOptions options;
        options.app_support_dir = dir / "app-support";
        server::CreateArgs args{std::move(*handles), std::nullopt, dir / "thumbnails",
                                std::move(options), {}, {}};
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created.emplace(server::ServerState::create(std::move(args)));
        auto loaded = inference::load_rtdetr_from_file(dir / "detector.onnx", false);
        if (!loaded) {
            error = loaded.error().message;
            return;
        }
        detector = *loaded;
        auto built = bioclip::BioclipEngine::from_bytes(rerun_bench_bytes(dir / "encoder.onnx"),
                                                        dir / "species.usearch",
                                                        dir / "catalog.json", false);
        if (!built) {
            error = built.error().message;
            return;
        }
        engine = std::shared_ptr<bioclip::BioclipEngine>(std::move(*built));
        app().detector.set(detector);
        app().encoder.set(engine);
    }
    ~RerunBenchFixture() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    /// Queues one re-run of every photo and waits for its batch to end; false after 10 minutes.
    bool run_once(std::uint64_t serial) {
        server::work::Rerun job;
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

RerunBenchFixture& rerun_bench_fixture() {
    static RerunBenchFixture f;
    return f;
}

void BM_Rerun200PhotosThreeWorkers(benchmark::State& state) {
    auto& f = rerun_bench_fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    double rerun_ms = 0, bare_ms = 0;
    std::uint64_t serial = 0;
    std::size_t photos = 0;
    for (auto _ : state) {
        const auto start = RerunBenchClock::now();
        if (!f.run_once(++serial)) return state.SkipWithError("the re-run did not end in 10 min");
        rerun_ms += rerun_bench_ms(start);

        const auto bare = RerunBenchClock::now();
        for (const auto& path : f.thumbs) {
            const auto bytes = rerun_bench_bytes(path);
            auto decoded = inference::decode_jpeg_bytes(bytes);
            if (!decoded) return state.SkipWithError("decode failed");
            auto found = inference::run_rtdetr_sync(f.detector, decoded->pixels, decoded->width,
                                                    decoded->height);
            if (!found) return state.SkipWithError(found.error().message.c_str());
            for (const auto& box : *found)
                (void)f.engine->classify_sync_unfiltered(decoded->pixels, decoded->width,
                                                         decoded->height, box, 5);
        }
        bare_ms += rerun_bench_ms(bare);
        photos += kRerunPhotos;
    }
    state.counters["photos_per_s"] = rerun_ms > 0 ? double(photos) * 1000.0 / rerun_ms : 0.0;
    state.counters["ratio"] = bare_ms > 0 ? rerun_ms / bare_ms : 0.0;
}
BENCHMARK(BM_Rerun200PhotosThreeWorkers)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
