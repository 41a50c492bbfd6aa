// An import through the running program: POST "/source/add" of a folder of 24 MP JPEGs (the
// seven sample photos of the test data upscaled, repeated) where one photo in ten carries a
// Display P3 profile, to the batch's end, beside the same folder with no profile in any photo, the
// two in turn in each iteration on fresh homes (no models installed). The program's CPU (every
// process of it) from the POST to the batch's end: "cpu_ratio" = the profiled folder's / the
// plain folder's (goal at most 1.15).
#include "bench/bench_size.hpp"
#include "bench/process_memory.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/tools/icc_fixtures.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/support/program_run.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::size_t kPhotos = bench_bed::sized<std::size_t>(60, 10);
const char* const kSamples[] = {"dog", "eagle", "giraffe", "horses", "kite", "person", "scream"};

/// User and system CPU of process `pid` in seconds; nothing once it is gone.
std::optional<double> process_cpu_s(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 .. 15 after the name: utime is the 14th of the line, stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

/// The program's CPU: its own process and its worker's.
double program_cpu_s(const program_run::Wrenlo& app) {
    double sum = process_cpu_s(app.pid()).value_or(0);
    if (auto worker = bench_bed::child_of(app.pid())) sum += process_cpu_s(*worker).value_or(0);
    return sum;
}

struct Folders {
    testing_support::TempDir dir;
    fs::path plain, profiled;
    std::string error;

    Folders() {
        plain = dir / "plain";
        profiled = dir / "profiled";
        fs::create_directories(plain);
        fs::create_directories(profiled);
        const auto p3 = fixtures::saved_profile(fixtures::display_p3_reference());
        const fs::path data = testing_support::source_dir() / "third_party/testdata";
        std::vector<std::vector<std::uint8_t>> samples;
        for (const char* name : kSamples) {
            auto jpeg = bench_bed::upscaled_jpeg(data / "darknet" / (std::string(name) + ".jpg"),
                                                 24e6);
            if (!jpeg) {
                error = std::string("cannot read the sample ") + name + " (run scripts/setup)";
                return;
            }
            samples.push_back(std::move(*jpeg));
        }
        for (std::size_t i = 0; i < kPhotos; ++i) {
            // Each photo its own bytes (a comment segment naming it), so that none is another's.
            std::vector<std::uint8_t> jpeg = samples[i % samples.size()];
            const std::string note = "photo " + std::to_string(i);
            std::vector<std::uint8_t> com = {0xFF, 0xFE, 0, std::uint8_t(note.size() + 2)};
            com.insert(com.end(), note.begin(), note.end());
            jpeg.insert(jpeg.begin() + 2, com.begin(), com.end());
            const std::string file = "p" + std::to_string(i) + ".jpg";
            bench_bed::write_bytes(plain / file, jpeg);
            bench_bed::write_bytes(profiled / file,
                                   i % 10 == 0 ? fixtures::jpeg_with_icc(jpeg, p3) : jpeg);
        }
    }
};

/// One import of `folder` into a fresh program: its CPU seconds from the POST to the batch's end.
std::optional<double> import_cpu_s(const fs::path& folder, std::string& error) {
    testing_support::TempDir home;
    const auto port = program_run::free_port();
    if (!port) return std::nullopt;
    program_run::Wrenlo app(home, {"WRENLO_PORT=" + std::to_string(*port), "WRENLO_DEV=1"},
                            {"--background"}, "import");
    if (!testing_support::wait_until([&] { return program_run::serving(*port); }, 120s)) {
        error = "the program did not answer: " + app.err();
        return std::nullopt;
    }
    const std::vector<std::pair<std::string, std::string>> auth{
        {"Authorization", "Bearer " + program_run::token_of(home)}};
    auto json_headers = auth;
    json_headers.emplace_back("Content-Type", "application/json");
    const double before = program_cpu_s(app);
    const auto added = test_http::fetch(*port, "POST", "/source/add", json_headers,
                                        nlohmann::json{{"path", folder.string()}}.dump());
    if (added.status != 200) {
        error = "POST /source/add: " + added.body;
        return std::nullopt;
    }
    nlohmann::json batch;
    if (!testing_support::wait_until(
            [&] {
                batch = nlohmann::json::parse(test_http::fetch(*port, "GET", "/batch", auth).body,
                                              nullptr, false);
                return batch.is_object() && batch.value("status", "") == "done" &&
                       batch.value("done", std::size_t(0)) == kPhotos;
            },
            600s)) {
        error = "the batch did not end: " + batch.dump();
        return std::nullopt;
    }
    return program_cpu_s(app) - before;
}

void BM_HttpImportOneInTenDisplayP3(benchmark::State& state) {
    static Folders folders;
    if (!folders.error.empty()) return state.SkipWithError(folders.error.c_str());
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    fs::current_path(build);
    double plain = 0, profiled = 0;
    std::string error;
    for (auto _ : state) {
        const auto p = import_cpu_s(folders.plain, error);
        const auto w = import_cpu_s(folders.profiled, error);
        if (!p || !w) return state.SkipWithError(error.c_str());
        plain += *p;
        profiled += *w;
    }
    const double n = double(state.iterations());
    state.counters["plain_cpu_s"] = plain / n;
    state.counters["profiled_cpu_s"] = profiled / n;
    state.counters["cpu_ratio"] = profiled / plain;
    state.SetLabel(std::to_string(kPhotos) + " photos at 24 MP, one in ten Display P3");
}
BENCHMARK(BM_HttpImportOneInTenDisplayP3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_bed::runs(2));

} // namespace
