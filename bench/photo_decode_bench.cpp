// Decode-to-thumbnail of a 24-megapixel JPEG (full-scale rows shrunk by the triangle filter as
// they are decoded), measured beside vipsthumbnail (Debian libvips-tools) on the same file when
// that tool is installed.
#include "core/image_source/decode.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path jpeg;
    fixtures::Buf bytes;
    Fixture() {
        dir =
            std::filesystem::temp_directory_path() / ("wrenlo-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        jpeg = dir / "24mp.jpg";
        bytes = fixtures::jpeg(6000, 4000, std::nullopt, 90, 12);
        std::ofstream(jpeg, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_DecodeJpeg24MpToThumbnail(benchmark::State &state) {
    auto &f = fixture();
    for (auto _ : state) {
        auto img = image_source::decode_image_bytes(f.bytes, "24mp.jpg");
        if (!img) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img);
    }
    state.SetLabel("6000x4000 -> 1600x1067, bytes in memory");
}
BENCHMARK(BM_DecodeJpeg24MpToThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeJpeg24MpFromFile(benchmark::State &state) {
    auto &f = fixture();
    for (auto _ : state) {
        auto img = image_source::decode_image_file(f.jpeg);
        if (!img) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img);
    }
    state.SetLabel("file read + decode");
}
BENCHMARK(BM_DecodeJpeg24MpFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one vipsthumbnail process per iteration, writing a 1600 px JPEG thumbnail
// (process start-up included, as a caller shelling out would pay it).
void BM_VipsThumbnail24Mp(benchmark::State &state) {
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0) {
        state.SkipWithError("vipsthumbnail not installed (Debian: libvips-tools)");
        return;
    }
    auto &f = fixture();
    const std::string env = state.range(0) == 1 ? "VIPS_CONCURRENCY=1 " : "";
    const std::string cmd = env + "vipsthumbnail --size 1600x1600 -o '" +
                            (f.dir / "tn_%s.v").string() + "' '" + f.jpeg.string() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("vipsthumbnail failed");
    }
    state.SetLabel(state.range(0) == 1 ? "vipsthumbnail, one worker thread"
                                       : "vipsthumbnail, default threads");
}
// Argument: vips worker threads (0 = its default, 1 = single-threaded like the decoder above).
BENCHMARK(BM_VipsThumbnail24Mp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
