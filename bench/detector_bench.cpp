// Detector time per image through our code (preprocessing, session, decoding, counters) against a
// bare ONNX Runtime run of the same model on the same input, in the same process: the generated
// stand-in, and the trained test detector (scripts/setup) on a real photo.
#include "bench/bench_size.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "core/inference/ort_runtime.hpp"
#include "core/inference/session.hpp"
#include "core/platform/processors.hpp"

#include <onnxruntime_c_api.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1067;

struct Fixture {
    std::filesystem::path model;
    std::vector<std::uint8_t> rgba;
    std::vector<float> tensor;
    bool ok = false;
};

// Generates the stand-in model once (it is never committed) and a photo-sized noisy image.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        const auto dir = std::filesystem::temp_directory_path() / "wrenlo-detector-bench";
        std::filesystem::create_directories(dir);
        f.model = dir / "detector.onnx";
        const std::string command = "/usr/bin/python3 " WRENLO_SOURCE_DIR
                                    "/core/tests/tools/onnx_models.py detector " +
                                    f.model.string() + " > /dev/null";
        if (std::system(command.c_str()) != 0) return f;
        std::mt19937 rng(3);
        f.rgba.resize(std::size_t(kWidth) * kHeight * 4);
        for (auto& b : f.rgba)
            b = std::uint8_t(rng());
        auto tensor = inference::preprocess_pixels(f.rgba, kWidth, kHeight);
        if (!tensor) return f;
        f.tensor = std::move(*tensor);
        f.ok = true;
        return f;
    }();
    return f;
}

void BM_DetectorThroughOurCode(benchmark::State& state) {
    const auto& f = fixture();
    auto detector = f.ok ? inference::load_rtdetr_from_file(f.model, false)
                         : Result<inference::Detector>(fail(Errc::internal, "no fixture"));
    if (!detector) {
        state.SkipWithError(detector.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto detections = inference::run_rtdetr_sync(*detector, f.rgba, kWidth, kHeight);
        benchmark::DoNotOptimize(detections);
    }
}
BENCHMARK(BM_DetectorThroughOurCode)->Unit(benchmark::kMillisecond);

void BM_DetectorPreprocessOnly(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto tensor = inference::preprocess_pixels(f.rgba, kWidth, kHeight);
        benchmark::DoNotOptimize(tensor);
    }
}
BENCHMARK(BM_DetectorPreprocessOnly)->Unit(benchmark::kMillisecond);

/// A bare ONNX Runtime session of `model` (default threads, as the program's), run on a tensor.
struct BareSession {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::string error;

    explicit BareSession(const std::filesystem::path& model) {
        auto rt = inference::load_ort();
        if (!rt) {
            error = "no runtime";
            return;
        }
        api = rt->api;
        const int threads = int(inference::default_intra_threads(platform::usable_processors()));
        if (!check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env)) ||
            !check(api->CreateSessionOptions(&options)) ||
            !check(api->SetIntraOpNumThreads(options, threads)) ||
            !check(api->SetInterOpNumThreads(options, 1)) ||
            !check(api->CreateSession(env, model.c_str(), options, &session)) ||
            !check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)))
            return;
    }
    ~BareSession() {
        if (!api) return;
        if (memory) api->ReleaseMemoryInfo(memory);
        if (session) api->ReleaseSession(session);
        if (options) api->ReleaseSessionOptions(options);
        if (env) api->ReleaseEnv(env);
    }
    bool check(OrtStatus* s) {
        if (!s) return true;
        error = api->GetErrorMessage(s);
        api->ReleaseStatus(s);
        return false;
    }
    bool run(const std::vector<float>& tensor) {
        const std::int64_t shape[] = {1, 3, inference::kInputSide, inference::kInputSide};
        const char* inputs[] = {"input"};
        const char* outputs[] = {"dets", "labels"};
        OrtValue* x = nullptr;
        if (!check(api->CreateTensorWithDataAsOrtValue(
                memory, const_cast<float*>(tensor.data()), tensor.size() * sizeof(float), shape,
                4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &x)))
            return false;
        OrtValue* y[2] = {nullptr, nullptr};
        const OrtValue* in[] = {x};
        const bool ok = check(api->Run(session, nullptr, inputs, in, 1, outputs, 2, y));
        api->ReleaseValue(x);
        if (y[0]) api->ReleaseValue(y[0]);
        if (y[1]) api->ReleaseValue(y[1]);
        return ok;
    }
};

void BM_BareOrtRun(benchmark::State& state) {
    const auto& f = fixture();
    if (!f.ok) return state.SkipWithError("no fixture");
    BareSession bare(f.model);
    if (!bare.error.empty()) return state.SkipWithError(bare.error.c_str());
    for (auto _ : state)
        if (!bare.run(f.tensor)) return state.SkipWithError(bare.error.c_str());
}
BENCHMARK(BM_BareOrtRun)->Unit(benchmark::kMillisecond);

// The trained detector on eagle.jpg: our whole run (preprocessing included) and the bare run of
// the same model on the same preprocessed tensor, alternated in one loop; "ratio" = ours / bare.
void BM_TrainedDetectorVsBare(benchmark::State& state) {
    const std::filesystem::path root = WRENLO_SOURCE_DIR "/third_party/testdata";
    const auto model = root / "nanodet/detector.onnx";
    std::ifstream in(root / "darknet/eagle.jpg", std::ios::binary);
    const std::vector<std::uint8_t> jpeg{std::istreambuf_iterator<char>(in), {}};
    auto photo = inference::decode_jpeg_bytes(jpeg);
    if (!photo) return state.SkipWithError("no eagle.jpg: run scripts/setup");
    auto tensor = inference::preprocess_pixels(photo->pixels, photo->width, photo->height);
    auto detector = inference::load_rtdetr_from_file(model, false);
    if (!tensor || !detector) return state.SkipWithError("no trained detector: run scripts/setup");
    BareSession bare(model);
    if (!bare.error.empty()) return state.SkipWithError(bare.error.c_str());
    using Clock = std::chrono::steady_clock;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto found = inference::run_rtdetr_sync(*detector, photo->pixels, photo->width,
                                                photo->height);
        const auto t1 = Clock::now();
        if (!found || !bare.run(*tensor)) return state.SkipWithError("a run failed");
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        reference += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["bare_ms"] = reference / n;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
    state.SetLabel("eagle.jpg 773x512, ours (preprocess+run+decode) vs bare run");
}
BENCHMARK(BM_TrainedDetectorVsBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench_bed::runs(20));

} // namespace
