// Reading a generated catalog of 200,000 photos: the photo enumeration against the same
// statement stepped bare through SQLite (time and peak memory), the scope trees, and the
// selection of 2,000 folders.
#include "bench/bench_size.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/photos.hpp"
#include "core/lrcat/scope.hpp"
#include "core/tests/support/lrcat_fixture.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

const std::size_t kPhotos = bench_bed::sized<std::size_t>(200000);
constexpr std::size_t kFolders = 2000;

struct BigCatalog {
    std::filesystem::path dir;
    testing_support::LrcatFixture fx;
    BigCatalog() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wrenlo-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        testing_support::LrcatFixtureOptions options;
        options.previews = false;
        options.big_photos = kPhotos;
        options.big_folders = kFolders;
        fx = testing_support::make_lrcat_fixture(dir, options);
    }
    ~BigCatalog() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BigCatalog& big() {
    static BigCatalog catalog;
    return catalog;
}

lrcat::Connection open() {
    auto conn = lrcat::open_catalog(big().fx.catalog);
    if (!conn) std::abort();
    return std::move(*conn);
}

// Peak resident size (KiB) of a child that runs `work` once; the child starts as a copy of
// this process, so the same measure of an empty `work` is the baseline.
long child_peak_kb(const std::function<void()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void enumerate_once() {
    auto conn = open();
    auto photos = lrcat::enumerate_photos(conn);
    benchmark::DoNotOptimize(photos);
}

// The enumeration statement stepped through the C interface, every column read, nothing kept;
// the connection opened as the road's is (no lock per call). The road also runs the open's
// probe and the row count that sizes its list.
void bare_once() {
    sqlite3* db = nullptr;
    const std::string uri = lrcat::sqlite_uri(big().fx.catalog) + "?mode=ro";
    sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, lrcat::enumerate_photos_sql().c_str(), -1, &st, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
                sqlite3_column_text(st, c);
                bytes += std::size_t(sqlite3_column_bytes(st, c));
            } else {
                benchmark::DoNotOptimize(sqlite3_column_double(st, c));
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    benchmark::DoNotOptimize(bytes);
}

double ms_of(void (*work)()) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The enumeration and its bare statement one after the other in each iteration: "ratio".
void BM_EnumeratePhotos(benchmark::State& state) {
    big();
    double road_ms = 0, bare_ms = 0;
    for (auto _ : state) {
        road_ms += ms_of(enumerate_once);
        bare_ms += ms_of(bare_once);
    }
    state.counters["road_ms"] = road_ms / double(state.iterations());
    state.counters["bare_ms"] = bare_ms / double(state.iterations());
    state.counters["ratio"] = road_ms / bare_ms;
    state.counters["photos"] = double(kPhotos);
    state.counters["peak_kb_over_baseline"] =
        double(child_peak_kb(enumerate_once) - child_peak_kb([] {}));
}
BENCHMARK(BM_EnumeratePhotos)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

void BM_EnumerateBareSqlite(benchmark::State& state) {
    big();
    for (auto _ : state)
        bare_once();
    state.counters["photos"] = double(kPhotos);
    state.counters["peak_kb_over_baseline"] =
        double(child_peak_kb(bare_once) - child_peak_kb([] {}));
}
BENCHMARK(BM_EnumerateBareSqlite)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

void BM_ReadTree(benchmark::State& state) {
    auto conn = open();
    for (auto _ : state) {
        auto tree = lrcat::read_tree(conn, {});
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

void BM_ResolveTwoThousandFolders(benchmark::State& state) {
    auto conn = open();
    lrcat::LrSelection selection;
    for (std::size_t i = 0; i < kFolders; ++i)
        selection.nodes.push_back("f:1000:f" + std::to_string(i) + "/");
    for (auto _ : state) {
        auto ids = lrcat::resolve_selection(conn, selection);
        if (!ids || ids->size() != kPhotos) state.SkipWithError("wrong selection");
        benchmark::DoNotOptimize(ids);
    }
}
BENCHMARK(BM_ResolveTwoThousandFolders)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

} // namespace
