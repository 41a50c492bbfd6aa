// Detector time per image through our code (preprocessing, session, decoding, counters) against a
// bare ONNX Runtime run of the same model on the same input, in the same process: the generated
// stand-in, and the trained test detector (scripts/setup) on a real photo.
#include "bench/bench_size.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "core/inference/ort_runtime.hpp"
#include "core/inference/session.hpp"
#include "core/platform/processors.hpp"
#include "core/tests/support/test_support.hpp"

#include <onnxruntime_c_api.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        const std::string command =
            testing_support::python() + " " +
            (testing_support::source_dir() / "core/tests/tools/onnx_models.py").string() +
            " detector " + f.model.string() + " > /dev/null";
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

/// The intra-op threads the program's sessions get here, and the processors it may use.
unsigned program_threads() {
    return inference::default_intra_threads(platform::usable_processors());
}
double usable_cores() {
    return double(platform::usable_processors().value_or(0));
}

// The means of an alternated loop (ours, then the bare reference), their ratio, the processors
// this process may use and the threads the measured work ran on.
void report_ratio(benchmark::State& state, double ours, double reference, unsigned threads) {
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["bare_ms"] = reference / n;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
    state.counters["cores"] = usable_cores();
    state.counters["threads"] = double(threads);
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

// The least any preparation of the tensor does: one pass reading 576 x 576 RGBA pixels and
// writing the three float planes (a table per channel) into a tensor kept from run to run.
void memory_pass(const std::vector<std::uint8_t>& rgba, std::vector<float>& out) {
    static const auto tables = [] {
        const float mean[3] = {0.485f, 0.456f, 0.406f}, deviation[3] = {0.229f, 0.224f, 0.225f};
        std::array<std::array<float, 256>, 3> t{};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                t[c][v] = (float(v) / 255.0f - mean[c]) / deviation[c];
        return t;
    }();
    const std::size_t plane = std::size_t(inference::kInputSide) * inference::kInputSide;
    out.resize(inference::kInputValues);
    for (int c = 0; c < 3; ++c)
        for (std::size_t p = 0; p < plane; ++p)
            out[c * plane + p] = tables[c][rgba[p * 4 + c]];
}

// Our preparation of a 1600 x 1067 frame (as the detector runs it, into a kept tensor) against
// the memory pass, alternated; "ratio" = ours / memory pass.
void BM_DetectorPreprocessOnly(benchmark::State& state) {
    const auto& f = fixture();
    if (!f.ok) return state.SkipWithError("no fixture");
    using Clock = std::chrono::steady_clock;
    double ours = 0, reference = 0;
    std::vector<float> tensor, bare;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto prepared = inference::preprocess_pixels_into(f.rgba, kWidth, kHeight, tensor);
        benchmark::DoNotOptimize(prepared);
        benchmark::DoNotOptimize(tensor.data());
        const auto t1 = Clock::now();
        memory_pass(f.rgba, bare);
        benchmark::DoNotOptimize(bare.data());
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        reference += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    report_ratio(state, ours, reference, 1);
    state.SetLabel("1600x1067 to 576x576, ours vs one memory pass, calling thread");
}
BENCHMARK(BM_DetectorPreprocessOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A bare ONNX Runtime session of `model` with the program's thread settings (its intra-op
/// threads, one inter-op thread, no spinning), run on a tensor.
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
        const int threads = int(program_threads());
        if (!check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env)) ||
            !check(api->CreateSessionOptions(&options)) ||
            !check(api->SetIntraOpNumThreads(options, threads)) ||
            !check(api->SetInterOpNumThreads(options, 1)) ||
            !check(api->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")) ||
            !check(api->AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0")) ||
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
        if (!check(api->CreateTensorWithDataAsOrtValue(memory, const_cast<float*>(tensor.data()),
                                                       tensor.size() * sizeof(float), shape, 4,
                                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &x)))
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
    const auto root = testing_support::source_dir() / "third_party/testdata";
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
        auto found =
            inference::run_rtdetr_sync(*detector, photo->pixels, photo->width, photo->height);
        const auto t1 = Clock::now();
        if (!found || !bare.run(*tensor)) return state.SkipWithError("a run failed");
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        reference += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    report_ratio(state, ours, reference, program_threads());
    state.SetLabel("eagle.jpg 773x512, ours (preprocess+run+decode) vs bare run, same threads");
}
BENCHMARK(BM_TrainedDetectorVsBare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_bed::runs(20));

} // namespace
