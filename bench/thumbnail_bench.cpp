// A 24-megapixel JPEG to short side 800 through resize_jpeg_min (scaled DCT decoding, Lanczos-3,
// quality 85), paired per iteration with a bare TurboJPEG 1/4-scale decode of the same bytes
// ("ratio" = ours / the decode), and beside vipsthumbnail when that tool is installed.
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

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

// One bare TurboJPEG decode of the bytes at 1/4 scale (1500 x 1000 RGB).
bool decode_quarter(tjhandle tj, const fixtures::Buf& bytes, std::vector<unsigned char>& out) {
    const tjscalingfactor quarter{1, 4};
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());
    if (tjDecompressHeader3(tj, data, (unsigned long)bytes.size(), &w, &h, &subsamp,
                            &colorspace) != 0)
        return false;
    const int sw = TJSCALED(w, quarter), sh = TJSCALED(h, quarter);
    out.resize(std::size_t(sw) * sh * 3);
    return tjDecompress2(tj, data, (unsigned long)bytes.size(), out.data(), sw, 0, sh, TJPF_RGB,
                         0) == 0;
}

// Ours and the bare 1/4-scale decode in turn on each iteration, so both see the same load;
// "ratio" = ours / the decode (goal at most 1.2).
void BM_ThumbnailAgainstQuarterDecode(benchmark::State& state) {
    auto& f = thumb_fixture();
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> pixels;
    double ours = 0.0, bare = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto thumb = server::resize_jpeg_min(f.bytes, 800);
        ours += elapsed_ms(start);
        start = std::chrono::steady_clock::now();
        const bool decoded = decode_quarter(tj, f.bytes, pixels);
        bare += elapsed_ms(start);
        if (!thumb || !decoded) state.SkipWithError("resize or decode failed");
        benchmark::DoNotOptimize(thumb);
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(tj);
    if (state.iterations() > 0 && bare > 0.0) {
        state.counters["ours_ms"] = ours / double(state.iterations());
        state.counters["quarter_decode_ms"] = bare / double(state.iterations());
        state.counters["ratio"] = ours / bare;
    }
    state.SetLabel("resize_jpeg_min 800 / TurboJPEG 1/4 decode, same bytes");
}
BENCHMARK(BM_ThumbnailAgainstQuarterDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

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
