// Downloading, verifying and installing one large generated resource from a local HTTPS
// service, against SHA-256 plus a copy of the same file in the same run (the floor the download
// can reach), with the peak resident memory (which must not grow with the file).
// WRENLO_BENCH_RESOURCE_MB sets the size (default 1200).
#include "bench/bench_size.hpp"
#include "bench/download_bed.hpp"
#include "core/download/manifest.hpp"
#include "core/net/http_client.hpp"
#include "desktop/models/download.hpp"
#include "desktop/models/progress.hpp"

namespace {

namespace fs = std::filesystem;

// The generated resource, the local service that serves it, and its digest.
struct Fixture {
    download_bed::LocalService service;
    std::string digest;
    std::uint64_t size = download_bed::size_from_env("WRENLO_BENCH_RESOURCE_MB", 1200);

    Fixture() {
        hash::Sha256 hasher;
        std::ofstream out(service.dir / "01ef96.pak", std::ios::binary);
        download_bed::append_random(out, size, hasher);
        out.close();
        digest = hasher.finalize_hex();
        service.start(R"({"/packs/01ef96.pak": {"file": "01ef96.pak"}})");
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_DownloadVerifyInstall(benchmark::State& state) {
    auto& fx = fixture();
    const fs::path dir = fx.service.dir;
    auto spec = *download::ModelManifest::embedded().by_id("detector-onnx");
    spec.sha256 = fx.digest;
    spec.size = fx.size;
    const fs::path models = dir / "models";
    double download_seconds = 0, baseline_seconds = 0;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(models, ec);
        auto client = net::HttpClient::create(std::chrono::seconds(3600));
        server::start_files(std::span(&spec, 1));
        const auto start = std::chrono::steady_clock::now();
        auto done = server::download_one(*client, spec, models);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        download_seconds += seconds;
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
            return;
        }
        baseline_seconds += download_bed::hash_and_copy_seconds(dir / "01ef96.pak", dir / "copy.bin");
        fs::remove(dir / "copy.bin", ec);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * fx.size));
    state.counters["vs_sha256_copy"] = download_seconds / baseline_seconds;
    state.counters["peak_rss_mb"] = download_bed::peak_rss_mb();
    state.counters["resource_mb"] = double(fx.size >> 20);
}
BENCHMARK(BM_DownloadVerifyInstall)->Iterations(bench_bed::runs(1))->Unit(benchmark::kSecond)->UseManualTime();

} // namespace
