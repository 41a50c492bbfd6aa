// The folder road over 24 MP photos that carry a Display P3 or an Adobe RGB (1998) profile, and
// over a folder where one photo in ten carries Display P3, beside the same photos without one
// (the seven sample photos of the test data upscaled, repeated), with the tiny test models on 2
// scan workers. Each run's process CPU and peak resident memory are measured per folder in the
// same run: "cpu_ratio" = the profiled folder's CPU / the plain folder's (goal at most 1.15).
#include "bench/bench_size.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/database/row_writers.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/icc_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::size_t kPhotos = bench_bed::sized<std::size_t>(30, 10);
const char* const kSamples[] = {"dog", "eagle", "giraffe", "horses", "kite", "person", "scream"};
enum Folder { Plain, DisplayP3, AdobeRgb, Mixed };
const char* const kFolders[] = {"plain", "display-p3", "adobe-rgb", "one-in-ten-display-p3"};

double process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

/// The process's peak resident memory since the last reset, in MB.
double peak_rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return double(std::stol(line.substr(6))) / 1024.0;
    return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct WideGamutIngest {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    std::array<std::vector<std::filesystem::path>, 4> files;
    std::int64_t session_id = 0;
    std::string error;

    WideGamutIngest() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-wide-gamut-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto models = bench_bed::make_tiny_models(dir, 1000);
        if (!models.error.empty()) {
            error = models.error;
            return;
        }
        const std::array<std::vector<std::uint8_t>, 3> profiles = {
            std::vector<std::uint8_t>{}, fixtures::saved_profile(fixtures::display_p3_reference()),
            fixtures::saved_profile(fixtures::adobe_rgb_reference())};
        const auto data = testing_support::source_dir() / "third_party/testdata";
        for (const char* name : kSamples) {
            auto jpeg = bench_bed::upscaled_jpeg(data / "darknet" / (std::string(name) + ".jpg"), 24e6);
            if (!jpeg) {
                error = std::string("cannot read the sample ") + name + " (run scripts/setup)";
                return;
            }
            for (int f = Plain; f <= AdobeRgb; ++f) {
                const auto folder = dir / kFolders[f];
                std::filesystem::create_directories(folder);
                bench_bed::write_bytes(folder / (std::string(name) + ".jpg"),
                                       f == Plain ? *jpeg : fixtures::jpeg_with_icc(*jpeg, profiles[f]));
            }
        }
        // The mixed folder: every tenth photo a Display P3 one, as a camera switched for a while.
        for (int f = Plain; f <= Mixed; ++f) {
            std::filesystem::create_directories(dir / kFolders[f] / "road");
            for (std::size_t i = 0; i < kPhotos; ++i) {
                const int from = f != Mixed ? f : i % 10 == 0 ? DisplayP3 : Plain;
                files[f].push_back(dir / kFolders[f] / "road" / ("p" + std::to_string(i) + ".jpg"));
                std::filesystem::create_hard_link(
                    dir / kFolders[from] / (std::string(kSamples[i % std::size(kSamples)]) + ".jpg"),
                    files[f].back());
            }
        }
        created.emplace(bench_bed::make_bench_state(dir, [&](db::Connection& conn) {
            auto made = database_migrations::insert_session(conn, "Bench");
            if (!made) std::abort();
            session_id = *made;
        }));
        bench_bed::install_tiny_models(*created->state.app(), models);
    }
    ~WideGamutIngest() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    /// One folder run of `folder` under fresh identifiers: its process CPU (ms) and peak RSS (MB).
    std::pair<double, double> run_once(int folder, std::uint64_t serial) {
        reset_peak_rss();
        const double cpu = process_cpu_ms();
        bench_bed::run_folder_once(*created, 5000 + serial, session_id,
                                   "fp:gamut-" + std::to_string(serial) + "-", files[folder]);
        return {process_cpu_ms() - cpu, peak_rss_mb()};
    }
};

WideGamutIngest& fixture() {
    static WideGamutIngest f;
    return f;
}

/// state.range(0): the profiled folder (1 Display P3, 2 Adobe RGB, 3 one photo in ten Display
/// P3), run in turn with the plain one.
void BM_WideGamutFolderIngest(benchmark::State& state) {
    auto& f = fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    ::setenv("WRENLO_SCAN_WORKERS", "2", 1);
    static std::uint64_t serial = 0;
    const int profiled = int(state.range(0));
    double plain_cpu = 0, profiled_cpu = 0, plain_rss = 0, profiled_rss = 0;
    for (auto _ : state) {
        const auto [pc, pr] = f.run_once(Plain, ++serial);
        const auto [wc, wr] = f.run_once(profiled, ++serial);
        plain_cpu += pc;
        profiled_cpu += wc;
        plain_rss = std::max(plain_rss, pr);
        profiled_rss = std::max(profiled_rss, wr);
    }
    ::unsetenv("WRENLO_SCAN_WORKERS");
    const double n = double(state.iterations());
    state.counters["plain_cpu_ms_per_photo"] = plain_cpu / n / double(kPhotos);
    state.counters["profiled_cpu_ms_per_photo"] = profiled_cpu / n / double(kPhotos);
    state.counters["cpu_ratio"] = profiled_cpu / plain_cpu;
    state.counters["plain_peak_rss_mb"] = plain_rss;
    state.counters["profiled_peak_rss_mb"] = profiled_rss;
    state.SetLabel(std::string(kFolders[profiled]) + " vs plain, 24 MP, 2 workers");
}
BENCHMARK(BM_WideGamutFolderIngest)
    ->Arg(DisplayP3)
    ->Arg(AdobeRgb)
    ->Arg(Mixed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_bed::runs(2));

} // namespace
