// Detector time per image through our code (preprocessing, session, decoding, counters) against a
// bare ONNX Runtime run of the same stand-in model on the same input, in the same process.
#include "core/inference/detector.hpp"
#include "core/inference/ort_runtime.hpp"
#include "core/inference/session.hpp"

#include <onnxruntime_c_api.h>

#include <benchmark/benchmark.h>

#include <cstdio>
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

void BM_BareOrtRun(benchmark::State& state) {
    const auto& f = fixture();
    auto rt = inference::load_ort();
    if (!f.ok || !rt) {
        state.SkipWithError("no fixture or runtime");
        return;
    }
    const OrtApi* api = rt->api;
    OrtEnv* env = nullptr;
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    auto check = [&](OrtStatus* s) {
        if (!s) return true;
        state.SkipWithError(api->GetErrorMessage(s));
        api->ReleaseStatus(s);
        return false;
    };
    const int threads = int(inference::default_intra_threads(inference::logical_processors()));
    if (!check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env)) ||
        !check(api->CreateSessionOptions(&options)) ||
        !check(api->SetIntraOpNumThreads(options, threads)) ||
        !check(api->SetInterOpNumThreads(options, 1)) ||
        !check(api->CreateSession(env, f.model.c_str(), options, &session)) ||
        !check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)))
        return;
    const std::int64_t shape[] = {1, 3, inference::kInputSide, inference::kInputSide};
    const char* inputs[] = {"input"};
    const char* outputs[] = {"dets", "labels"};
    for (auto _ : state) {
        OrtValue* x = nullptr;
        check(api->CreateTensorWithDataAsOrtValue(memory, const_cast<float*>(f.tensor.data()),
                                                  f.tensor.size() * sizeof(float), shape, 4,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &x));
        OrtValue* y[2] = {nullptr, nullptr};
        const OrtValue* in[] = {x};
        check(api->Run(session, nullptr, inputs, in, 1, outputs, 2, y));
        api->ReleaseValue(x);
        api->ReleaseValue(y[0]);
        api->ReleaseValue(y[1]);
    }
    api->ReleaseMemoryInfo(memory);
    api->ReleaseSession(session);
    api->ReleaseSessionOptions(options);
    api->ReleaseEnv(env);
}
BENCHMARK(BM_BareOrtRun)->Unit(benchmark::kMillisecond);

} // namespace
