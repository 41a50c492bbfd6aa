// Downloading, verifying and installing one generated relief pack from a local HTTPS service
// through the terrain state's download task, against SHA-256 plus a copy of the same file in
// the same run ("vs_sha256_copy" = ours / reference), with the peak resident memory before and
// after (it must not grow with the file). WRENLO_BENCH_RELIEF_MB sets the size (default 200).
#include "bench/bench_size.hpp"
#include "bench/download_bed.hpp"
#include "terrain/outlines/warm_outlines.hpp"
#include "terrain/terrain_state.hpp"
#include "terrain/tests/support/relief_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// The generated pack (a valid index over levels 0 to 5, then incompressible bytes up to the
// size), its checksum file and the local service that serves both.
struct Fixture {
    download_bed::LocalService service;
    std::uint64_t size = download_bed::size_from_env("WRENLO_BENCH_RELIEF_MB", 200);
    double rss_before_mb = 0;

    Fixture() {
        const relief_fixtures::Buf every = relief_fixtures::flat_tile_png(100);
        const relief_fixtures::Buf head =
            relief_fixtures::pack_bytes(relief_fixtures::PackLayout{2, 0, 5, 0, {}, &every});
        hash::Sha256 hasher;
        const std::string_view head_text(reinterpret_cast<const char*>(head.data()), head.size());
        std::ofstream out(service.dir / "terrain-base.pack", std::ios::binary);
        out.write(head_text.data(), std::streamsize(head_text.size()));
        hasher.update(head_text);
        download_bed::append_random(out, size - head.size(), hasher);
        out.close();
        std::ofstream(service.dir / "terrain-base.pack.sha256")
            << hasher.finalize_hex() << "  terrain-base.pack\n";
        service.start(R"({"/terrain/terrain-base.pack": {"file": "terrain-base.pack"},)"
                      R"( "/terrain/terrain-base.pack.sha256": {"file": "terrain-base.pack.sha256"}})");
        // The outline warm-up an install starts is built now, outside the measure.
        terrain::outlines::build_outline_indexes();
        terrain::outlines::warm_outlines();
        rss_before_mb = download_bed::peak_rss_mb();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_ReliefDownloadVerifyInstall(benchmark::State& state) {
    auto& fx = fixture();
    const fs::path dir = fx.service.dir;
    const fs::path folder = dir / "relief";
    double download_seconds = 0, baseline_seconds = 0;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        auto relief = terrain::TerrainState::open(folder);
        const auto start = std::chrono::steady_clock::now();
        if (auto refused = relief->start_download("base", fx.service.root() + "terrain/")) {
            state.SkipWithError(refused->c_str());
            return;
        }
        while (relief->downloading())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        download_seconds += seconds;
        if (!relief->is_installed("base")) {
            const auto error = relief->download_status().error.value_or("not installed");
            state.SkipWithError(error.c_str());
            return;
        }
        baseline_seconds +=
            download_bed::hash_and_copy_seconds(dir / "terrain-base.pack", dir / "copy.bin");
        fs::remove(dir / "copy.bin", ec);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * fx.size));
    state.counters["vs_sha256_copy"] = download_seconds / baseline_seconds;
    state.counters["rss_before_mb"] = fx.rss_before_mb;
    state.counters["peak_rss_mb"] = download_bed::peak_rss_mb();
    state.counters["pack_mb"] = double(fx.size >> 20);
}
BENCHMARK(BM_ReliefDownloadVerifyInstall)->Iterations(bench_bed::runs(1))->Unit(benchmark::kSecond)->UseManualTime();

} // namespace
