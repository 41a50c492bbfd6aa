// Costs of the model-free box analyses on a full-size decoded photo: they should stay bounded
// whatever the box size (fixed 224 / 64 / 256 / 512 grids).
#include "core/aesthetics/aesthetics.hpp"
#include "core/crop_quality/crop_quality.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/saliency/saliency.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times four image analyses on one synthetic RGBA photo that is built once and shared. The box
// benchmarks pass its bytes straight in, while the other two first derive a float luminance plane
// from it, outside the timed loop.
constexpr uint32_t kW = 1600, kH = 1067;

// The function-local static runs the lambda on the first call only; later calls return the same
// buffer by reference.
const std::vector<uint8_t> &photo() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t(kW) * kH * 4);
        // A fixed seed gives identical pixels in every run, so timings stay comparable.
        uint32_t state = 99;
        for (size_t i = 0; i < v.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Every fourth byte is opaque alpha; the others take the generator's top byte, since
            // its low bits repeat with short periods.
            v[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : (state >> 24));
        }
        return v;
    }();
    return px;
}

// Takes the first w * h pixels in memory order, not a crop, so w * h must not exceed 1600 * 1067 =
// 1,707,200; the largest square used here needs 1,000,000.
std::vector<float> luminance(uint32_t w, uint32_t h) {
    std::vector<float> lum(size_t(w) * h);
    const auto &px = photo();
    for (size_t i = 0; i < lum.size(); ++i)
        lum[i] = 0.299f * px[i * 4] + 0.587f * px[i * 4 + 1] + 0.114f * px[i * 4 + 2];
    return lum;
}

void BM_CropQuality(benchmark::State &state) {
    const float side = static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crop_quality::assess(photo(), kW, kH, crop_quality::BoxCorners{0, 0, side, side}));
}
BENCHMARK(BM_CropQuality)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Aesthetics(benchmark::State &state) {
    // The argument is a percentage: 10 becomes a side of 0.1.
    const float side = static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            aesthetics::score_detection(photo(), kW, kH, aesthetics::Box{0, 0, side, side}, 0.9f));
}
BENCHMARK(BM_Aesthetics)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Saliency(benchmark::State &state) {
    const auto side = static_cast<uint32_t>(state.range(0));
    const auto lum = luminance(side, side);
    for (auto _ : state)
        benchmark::DoNotOptimize(saliency::saliency(lum, side, side));
}
BENCHMARK(BM_Saliency)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LapLocalPercentiles(benchmark::State &state) {
    const auto lum = luminance(kW, kH);
    for (auto _ : state)
        benchmark::DoNotOptimize(focus_advanced::lap_local_percentiles(lum, kW, kH));
}
BENCHMARK(BM_LapLocalPercentiles)->Unit(benchmark::kMillisecond);

} // namespace
