// The folder ingest and the identify road with real model compute: 500 photos (the seven sample
// photos of the test data upscaled to 24 MP, repeated) with the trained test detector
// (scripts/setup) and the stand-in species encoder, on 2 threads and on one per core: folder scan
// workers over hard links of the seven files, and as many clients posting them to "/identify"
// (each to its "analysis_done"). In the same run: the model compute of the same photos alone
// (one detector run and one encoder run per box on the decoded pixels, one thread), so
// "model_share" = model compute / (road wall time x threads) and "ratio_to_models" = road wall
// time / (model compute / threads).
#include "bench/bench_size.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/image_source/decode.hpp"
#include "core/inference/detector.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "core/database/row_writers.hpp"
#include "core/journal/journal.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/sources/scan_run.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::size_t kPhotos = bench_bed::sized<std::size_t>(500, 14);
constexpr double kPixels = 24e6;
const char* const kSamples[] = {"dog", "eagle", "giraffe", "horses", "kite", "person", "scream"};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

struct TrainedIngest {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    std::vector<std::filesystem::path> files;
    inference::Detector detector;
    std::shared_ptr<bioclip::BioclipEngine> engine;
    std::vector<std::string> jpegs; // the seven 24 MP JPEGs
    std::int64_t session_id = 0;
    double model_ms = 0;            // the model compute of all the photos, one thread
    double identify_model_ms = 0;   // the same on the identify road's scaled decode
    std::string error;

    TrainedIngest() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-trained-ingest-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "photos");
        auto models = bench_bed::make_tiny_models(dir, 1000);
        if (!models.error.empty()) {
            error = models.error;
            return;
        }
        const auto data = testing_support::source_dir() / "third_party/testdata";
        auto trained = inference::load_rtdetr_from_file(data / "nanodet/detector.onnx", false);
        if (!trained) {
            error = "no trained detector (run scripts/setup): " + trained.error().message;
            return;
        }
        models.detector = *trained;
        detector = *trained;
        engine = models.engine;
        std::vector<std::filesystem::path> distinct;
        std::vector<double> sample_model_ms, sample_identify_ms;
        for (const char* name : kSamples) {
            auto jpeg = bench_bed::upscaled_jpeg(data / "darknet" / (std::string(name) + ".jpg"), kPixels);
            if (!jpeg) {
                error = std::string("cannot read the sample ") + name + " (run scripts/setup)";
                return;
            }
            distinct.push_back(dir / (std::string(name) + "-24mp.jpg"));
            bench_bed::write_bytes(distinct.back(), *jpeg);
            jpegs.emplace_back(jpeg->begin(), jpeg->end());
            // The photo's model compute on the pixels the road analyses.
            auto decoded = image_source::decode_image_bytes(*jpeg, distinct.back());
            if (!decoded) {
                error = "decode failed";
                return;
            }
            const auto start = Clock::now();
            auto found =
                inference::run_rtdetr_sync(detector, decoded->rgba, decoded->width, decoded->height);
            if (!found) {
                error = found.error().message;
                return;
            }
            for (const auto& box : *found)
                (void)engine->classify_sync_unfiltered(decoded->rgba, decoded->width,
                                                       decoded->height, box, 5);
            sample_model_ms.push_back(ms_since(start));
            // The identify road decodes at a DCT scale that covers its 800 px thumbnail.
            auto scaled = inference::decode_jpeg_bytes_scaled(*jpeg, 800);
            if (!scaled) {
                error = "scaled decode failed";
                return;
            }
            const auto start_scaled = Clock::now();
            auto boxes = inference::run_rtdetr_sync(detector, scaled->image.pixels,
                                                    scaled->image.width, scaled->image.height);
            if (!boxes) {
                error = boxes.error().message;
                return;
            }
            for (const auto& box : *boxes)
                (void)engine->classify_sync_unfiltered(scaled->image.pixels, scaled->image.width,
                                                       scaled->image.height, box, 5);
            sample_identify_ms.push_back(ms_since(start_scaled));
        }
        for (std::size_t i = 0; i < kPhotos; ++i) {
            files.push_back(dir / "photos" / ("p" + std::to_string(i) + ".jpg"));
            std::filesystem::create_hard_link(distinct[i % distinct.size()], files.back());
            model_ms += sample_model_ms[i % distinct.size()];
            identify_model_ms += sample_identify_ms[i % distinct.size()];
        }
        // Through the store's own sequence, so that the sessions the roads open later do not
        // collide with it.
        created.emplace(bench_bed::make_bench_state(dir, [&](db::Connection& conn) {
            auto made = database_migrations::insert_session(conn, "Bench");
            if (!made) std::abort();
            session_id = *made;
        }));
        bench_bed::install_tiny_models(app(), models);
    }
    ~TrainedIngest() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    /// One folder run over every file under fresh identifiers; milliseconds of wall time.
    double run_once(std::uint64_t serial) {
        return bench_bed::run_folder_once(*created, 2000 + serial, session_id,
                                          "fp:trained-" + std::to_string(serial) + "-", files);
    }
};

/// The counters of a road run of the 500 photos on `threads` threads against `model_ms`.
void report(benchmark::State& state, double road_ms, unsigned threads, double model_ms,
            const char* label) {
    state.counters["threads"] = threads;
    state.counters["photos_per_s"] = double(kPhotos) / (road_ms / 1000.0);
    state.counters["road_ms"] = road_ms;
    state.counters["model_ms_one_thread"] = model_ms;
    state.counters["model_share"] = model_ms / (road_ms * threads);
    state.counters["ratio_to_models"] = road_ms / (model_ms / threads);
    state.SetLabel(label);
}

TrainedIngest& fixture() {
    static TrainedIngest f;
    return f;
}

/// state.range(0) workers; 0 = one per core.
void BM_TrainedFolderIngest500(benchmark::State& state) {
    auto& f = fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const unsigned workers = state.range(0) ? unsigned(state.range(0))
                                            : std::max(1u, std::thread::hardware_concurrency());
    ::setenv("WRENLO_SCAN_WORKERS", std::to_string(workers).c_str(), 1);
    static std::uint64_t serial = 0;
    double road_ms = 0;
    for (auto _ : state)
        road_ms += f.run_once(++serial);
    ::unsetenv("WRENLO_SCAN_WORKERS");
    report(state, road_ms / double(state.iterations()), workers, f.model_ms,
           "500 photos at 24 MP, trained detector");
}
BENCHMARK(BM_TrainedFolderIngest500)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_bed::runs(1));

std::string identify_body(const std::string& lr_id, const std::string& jpeg) {
    const std::string boundary = "wrenloTrainedBoundary";
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"lr_id\"\r\n\r\n" + lr_id +
           "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"p.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           jpeg + "\r\n--" + boundary + "--\r\n";
}

/// Read through the read pool, which sees committed rows (a poll on the writer would queue with
/// the writes it times).
bool analysis_done(server::AppState& app, const std::string& lr_id) {
    auto reader = app.db.read_pool.lock();
    auto r = reader.conn().execute_kept(
        "SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done' AND lr_id = ?", {lr_id});
    return r && r->row_count() > 0 && r->get_int64(0, 0).value_or(0) > 0;
}

/// state.range(0) clients and blocking server threads; 0 = one per core.
void BM_TrainedIdentifyRoad500(benchmark::State& state) {
    auto& f = fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const unsigned threads = state.range(0) ? unsigned(state.range(0))
                                            : std::max(1u, std::thread::hardware_concurrency());
    server::ServeConfig config;
    config.port = 0;
    config.background_work = false;
    config.threads = {2, threads};
    auto started = server::start_server(f.created->state, config);
    if (!started) return state.SkipWithError(started.error().message.c_str());
    const auto port = (*started)->port();
    const std::string token = server::token(f.dir / "app-support");
    static std::uint64_t serial = 0;
    double wall = 0;
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        const std::uint64_t run = ++serial;
        std::atomic<std::size_t> next{0};
        const auto start = Clock::now();
        {
            std::vector<std::jthread> clients;
            for (unsigned c = 0; c < threads; ++c)
                clients.emplace_back([&] {
                    for (std::size_t i = next++; i < kPhotos && !failed; i = next++) {
                        const std::string lr_id =
                            "id-" + std::to_string(run) + "-" + std::to_string(i);
                        auto sub = journal::subscribe();
                        auto answer = test_http::fetch(
                            port, "POST", "/identify",
                            {{"Content-Type", "multipart/form-data; boundary=wrenloTrainedBoundary"},
                             {"Authorization", "Bearer " + token}},
                            identify_body(lr_id, f.jpegs[i % f.jpegs.size()]));
                        if (!answer.ok || answer.status != 200) {
                            failed = true;
                            return;
                        }
                        const auto limit = Clock::now() + std::chrono::seconds(60);
                        while (!analysis_done(f.app(), lr_id)) {
                            if (Clock::now() > limit) {
                                failed = true;
                                return;
                            }
                            sub.wait_for(std::chrono::milliseconds(500));
                        }
                    }
                });
        }
        wall += ms_since(start);
    }
    (*started)->stop();
    if (failed) return state.SkipWithError("a photo failed or had no analysis_done in 60 s");
    report(state, wall / double(state.iterations()), threads, f.identify_model_ms,
           "500 posts of 24 MP JPEGs, trained detector");
}
BENCHMARK(BM_TrainedIdentifyRoad500)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_bed::runs(1));

} // namespace
