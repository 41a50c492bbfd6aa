// Relief work against its bare references in the same run: Terrarium decoding of one 256 × 256
// tile beside libpng's plain decode of the same bytes, and the horizon occlusion of a 145 × 145
// grid beside one pass over the same grid computing slopes only. "ratio" = ours / reference.
#include "terrain/ao/horizon_ao.hpp"
#include "terrain/source/terrarium_decode.hpp"
#include "terrain/tests/support/relief_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

double elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - since)
        .count();
}

struct DecodeFixture {
    fixtures::Buf png = relief_fixtures::tile_png(relief_fixtures::mountains);
    double reference_ns = 0;
};

DecodeFixture& decode_fixture() {
    static DecodeFixture f;
    return f;
}

void BM_LibpngPlainDecode(benchmark::State& state) {
    auto& f = decode_fixture();
    std::vector<std::uint8_t> rgb(256 * 256 * 3);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, f.png.data(), f.png.size()))
            state.SkipWithError("read failed");
        img.format = PNG_FORMAT_RGB;
        if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgb.data());
        total += elapsed_ns(start);
    }
    if (state.iterations() > 0) f.reference_ns = total / double(state.iterations());
    state.SetLabel("png_image_finish_read to RGB, the reference");
}
BENCHMARK(BM_LibpngPlainDecode)->Unit(benchmark::kMicrosecond);

void BM_DecodeTerrarium(benchmark::State& state) {
    auto& f = decode_fixture();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto heights = terrain::source::decode_terrarium(f.png);
        if (!heights) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(heights);
        total += elapsed_ns(start);
    }
    if (state.iterations() > 0 && f.reference_ns > 0) {
        state.counters["ratio"] = total / double(state.iterations()) / f.reference_ns;
    }
    state.SetLabel("256 x 256 Terrarium tile to heights");
}
BENCHMARK(BM_DecodeTerrarium)->Unit(benchmark::kMicrosecond);

constexpr std::size_t GRID = 145;
constexpr std::size_t MARGIN = 8;

struct AoFixture {
    std::vector<float> heights;
    std::vector<float> dx = std::vector<float>(GRID, 152.0f);
    float dy = 152.0f;
    double reference_ns = 0;
    AoFixture() {
        heights.reserve(GRID * GRID);
        for (std::size_t r = 0; r < GRID; ++r) {
            for (std::size_t c = 0; c < GRID; ++c)
                heights.push_back(float(relief_fixtures::mountains(int(c), int(r)) * 5.0));
        }
    }
};

AoFixture& ao_fixture() {
    static AoFixture f;
    return f;
}

/// The reference: central-difference slopes of the same inner vertices, one pass, one square
/// root per vertex.
void BM_SlopesOnlyPass(benchmark::State& state) {
    auto& f = ao_fixture();
    std::vector<float> slopes((GRID - 2 * MARGIN) * (GRID - 2 * MARGIN));
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        float* out = slopes.data();
        for (std::size_t r = MARGIN; r + MARGIN < GRID; ++r) {
            for (std::size_t c = MARGIN; c + MARGIN < GRID; ++c) {
                const float* h = &f.heights[r * GRID + c];
                float gx = (h[1] - h[-1]) / (2 * f.dx[r]);
                float gy = (h[GRID] - h[-std::ptrdiff_t(GRID)]) / (2 * f.dy);
                *out++ = std::sqrt(gx * gx + gy * gy);
            }
        }
        benchmark::DoNotOptimize(slopes.data());
        total += elapsed_ns(start);
    }
    if (state.iterations() > 0) f.reference_ns = total / double(state.iterations());
    state.SetLabel("129 x 129 slopes, the reference");
}
BENCHMARK(BM_SlopesOnlyPass)->Unit(benchmark::kMicrosecond);

void BM_HorizonAo145(benchmark::State& state) {
    auto& f = ao_fixture();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto bytes = terrain::ao::horizon_ao(f.heights, GRID, MARGIN, f.dx, f.dy);
        benchmark::DoNotOptimize(bytes);
        total += elapsed_ns(start);
    }
    if (state.iterations() > 0 && f.reference_ns > 0) {
        state.counters["ratio"] = total / double(state.iterations()) / f.reference_ns;
    }
    state.SetLabel("145 x 145 grid, margin 8, 129 x 129 bytes");
}
BENCHMARK(BM_HorizonAo145)->Unit(benchmark::kMicrosecond);

} // namespace
