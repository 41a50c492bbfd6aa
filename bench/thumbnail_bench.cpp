// A 24-megapixel JPEG to short side 800 through resize_jpeg_min (scaled DCT decoding, Lanczos-3,
// quality 85), beside vipsthumbnail (Debian libvips-tools) on the same file in the same run when
// that tool is installed. The ratio of the two is reported as a counter of the reference run.
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct ThumbFixture {
    std::filesystem::path dir;
    std::filesystem::path jpeg;
    fixtures::Buf bytes;
    double ours_ms = 0.0; // mean of the resize_jpeg_min run, for the ratio
    ThumbFixture() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-thumb-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        jpeg = dir / "24mp.jpg";
        bytes = fixtures::jpeg(6000, 4000, std::nullopt, 90, 12);
        std::ofstream(jpeg, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~ThumbFixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

ThumbFixture& thumb_fixture() {
    static ThumbFixture f;
    return f;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

void BM_ResizeJpegMin24MpTo800(benchmark::State& state) {
    auto& f = thumb_fixture();
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto thumb = server::resize_jpeg_min(f.bytes, 800);
        total += elapsed_ms(start);
        if (!thumb) state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(thumb);
    }
    if (state.iterations() > 0) f.ours_ms = total / double(state.iterations());
    state.SetLabel("6000x4000 -> 1200x800, bytes in memory");
}
BENCHMARK(BM_ResizeJpegMin24MpTo800)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one vipsthumbnail process per iteration (process start-up included, as a caller
// shelling out would pay it), height 800 (the short side of the landscape fixture, so the same
// 1200 x 800 output), quality 85. "ratio" = vipsthumbnail time / ours; the goal is at least 1.2.
void BM_VipsThumbnail24MpTo800(benchmark::State& state) {
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0) {
        state.SkipWithError("vipsthumbnail not installed (Debian: libvips-tools)");
        return;
    }
    auto& f = thumb_fixture();
    const std::string cmd = "vipsthumbnail --size 100000x800 -o '" +
                            (f.dir / "tn_%s.jpg[Q=85]").string() + "' '" + f.jpeg.string() + "'";
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("vipsthumbnail failed");
        total += elapsed_ms(start);
    }
    if (state.iterations() > 0 && f.ours_ms > 0.0)
        state.counters["ratio"] = total / double(state.iterations()) / f.ours_ms;
    state.SetLabel("vipsthumbnail, short side 800");
}
BENCHMARK(BM_VipsThumbnail24MpTo800)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
