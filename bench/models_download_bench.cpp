// Downloading, verifying and installing one large generated resource from a local HTTPS
// service, against SHA-256 plus a copy of the same file in the same run (the floor the download
// can reach), with the peak resident memory (which must not grow with the file).
// WRENLO_BENCH_RESOURCE_MB sets the size (default 1200).
#include "core/download/manifest.hpp"
#include "core/hash/sha256.hpp"
#include "desktop/models/download.hpp"
#include "core/net/http_client.hpp"
#include "desktop/models/progress.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::uint64_t resource_bytes() {
    const char* mb = std::getenv("WRENLO_BENCH_RESOURCE_MB");
    return (mb ? std::strtoull(mb, nullptr, 10) : 1200ull) << 20;
}

double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The generated resource, the local service that serves it, and its digest.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("wrenlo-bench-" + std::to_string(::getpid()));
    pid_t server = -1;
    std::string digest;
    std::uint64_t size = resource_bytes();

    Fixture() {
        fs::create_directories(dir);
        // Incompressible content, written once.
        std::vector<char> block(1 << 20);
        std::mt19937_64 random(7);
        hash::Sha256 hasher;
        std::ofstream out(dir / "01ef96.pak", std::ios::binary);
        for (std::uint64_t done = 0; done < size; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const auto value = random();
                std::memcpy(block.data() + i, &value, 8);
            }
            out.write(block.data(), std::streamsize(block.size()));
            hasher.update(std::string_view(block.data(), block.size()));
        }
        out.close();
        digest = hasher.finalize_hex();
        std::ofstream(dir / "routes.json") << R"({"/packs/01ef96.pak": {"file": "01ef96.pak"}})";

        const std::string script =
            std::string(WRENLO_SOURCE_DIR) + "/core/tests/support/resource_server.py";
        const std::string folder = dir.string();
        server = ::fork();
        if (server == 0) {
            ::execlp("python3", "python3", script.c_str(), folder.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 3000 && read_text(dir / "port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::setenv("WRENLO_RESOURCE_SERVICE",
                 ("https://127.0.0.1:" + read_text(dir / "port") + "/").c_str(), 1);
        ::setenv("WRENLO_CA_FILE", (dir / "ca.pem").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    }
    ~Fixture() {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Reads the file once, hashing it, and writes a copy: what any verified install must do.
double hash_and_copy_seconds(const fs::path& source, const fs::path& copy) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    hash::Sha256 hasher;
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const auto got = std::size_t(in.gcount());
        hasher.update(std::string_view(buffer.data(), got));
        out.write(buffer.data(), std::streamsize(got));
    }
    out.close();
    benchmark::DoNotOptimize(hasher.finalize_hex());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DownloadVerifyInstall(benchmark::State& state) {
    auto& fx = fixture();
    auto spec = *download::ModelManifest::embedded().by_id("detector-onnx");
    spec.sha256 = fx.digest;
    spec.size = fx.size;
    const fs::path models = fx.dir / "models";
    double download_seconds = 0, baseline_seconds = 0;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(models, ec);
        auto client = net::HttpClient::create(std::chrono::seconds(3600));
        models::start_files(std::span(&spec, 1));
        const auto start = std::chrono::steady_clock::now();
        auto done = models::download_one(*client, spec, models);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        download_seconds += seconds;
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
            return;
        }
        baseline_seconds += hash_and_copy_seconds(fx.dir / "01ef96.pak", fx.dir / "copy.bin");
        fs::remove(fx.dir / "copy.bin", ec);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * fx.size));
    state.counters["vs_sha256_copy"] = download_seconds / baseline_seconds;
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["resource_mb"] = double(fx.size >> 20);
}
BENCHMARK(BM_DownloadVerifyInstall)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace
