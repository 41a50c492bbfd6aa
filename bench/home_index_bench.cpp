// HomeIndex::build and StatsFacts::build over a generated library of 100,000 photos and 160,000
// detections, with 8 and 2 decoding workers (five repetitions: read the medians). Counters:
// bytes per photo of the snapshot (columns plus interner), resident-memory growth while the
// snapshot is held, and the ratio of the build to running the same queries to their end
// through DuckDB without decoding (the "Reference" benchmarks, measured in the same run).
#include "bench/bench_size.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/species_current/species_current.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/stats_facts.hpp"
#include "desktop/home/home_index/streaming.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times the building of two in-memory snapshots against draining the same SQL with no value
// decoded. Both benchmarks work on one generated in-memory store, which library() makes on first
// use and keeps. Each first takes its reference time, which also creates the store if need be,
// then times only the build call and hands that time to the benchmark library itself. The snapshot
// stays alive until memory has been read a second time, so the growth counter includes it.
const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);

struct Store {
    db::Database database;
    // Declared after the database it was opened on, because members are destroyed in reverse
    // order.
    db::Connection conn;
};

// The static is initialised by the first call, so later benchmarks and repetitions reuse the same
// rows. A failure throws and leaves the static unset, so another call would try again. The store
// is deliberately kept on the heap with no delete, hence no destructor runs at exit.
Store& library() {
    static Store* store = [] {
        auto database = db::Database::open_memory();
        if (!database) throw std::runtime_error(database.error().message);
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn))
            throw std::runtime_error("cannot migrate the store");
        testing_support::generate_library(*conn, PHOTOS, DETECTIONS);
        // Loaded from the connection, so it has to come after the library has been generated.
        species_current::install(species_current::CurrentMap::load(*conn));
        return new Store{std::move(*database), std::move(*conn)};
    }();
    return *store;
}

// Takes the second number of statm, the resident pages, times the page size: 25,600 pages of 4,096
// bytes give 104,857,600. The result is 0 when the file can't be opened or parsed.
std::size_t resident_bytes() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

/// Runs `sql` to its end through the streaming reader, touching no value; returns the rows.
std::size_t stream_to_end(db::Connection& conn, const std::string& sql) {
    auto prepared = server::home_index::prepare_streamed(conn, sql);
    if (!prepared) throw std::runtime_error(prepared.error().message);
    auto stream = db::execute_streaming(prepared->statement);
    if (!stream) throw std::runtime_error(stream.error().message);
    std::size_t rows = 0;
    for (;;) {
        auto chunk = stream->next();
        if (!chunk) throw std::runtime_error(chunk.error().message);
        // Two levels: a failed chunk is an error and throws above, while a good but empty one
        // marks the end of the result.
        if (!*chunk) return rows;
        rows += (*chunk)->rows();
    }
}

double seconds_of(const auto& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Median time of five undecoded runs of the queries.
double reference_seconds(const std::vector<std::string>& queries) {
    std::vector<double> times;
    for (int k = 0; k < 5; ++k)
        times.push_back(seconds_of([&] {
            for (const auto& sql : queries) benchmark::DoNotOptimize(stream_to_end(library().conn, sql));
        }));
    std::sort(times.begin(), times.end());
    // Index 2 is the middle of five sorted times: 7, 7, 8, 9, 30 gives 8, so one slow run has no
    // weight. Each time covers all the queries, one after the other.
    return times[2];
}

void BM_HomeIndexBuild(benchmark::State& state) {
    Store& store = library();
    const auto workers = static_cast<std::size_t>(state.range(0));
    const double reference = reference_seconds(
        {server::home_index::photo_query_sql(), server::home_index::detection_query_sql()});
    for (auto _ : state) {
        const std::size_t before = resident_bytes();
        // The optional lets the timed lambda construct the result in place while it outlives the
        // lambda. It is released at the end of the iteration, outside the measured time.
        std::optional<Result<server::home_index::HomeIndex>> ix;
        const double s = seconds_of(
            [&] { ix.emplace(server::home_index::HomeIndex::build_with(store.conn, 1, workers)); });
        if (!*ix) {
            state.SkipWithError((*ix).error().message.c_str());
            return;
        }
        const std::size_t after = resident_bytes();
        state.SetIterationTime(s);
        state.counters["photos"] = static_cast<double>((**ix).photo_count());
        state.counters["detections"] = static_cast<double>((**ix).detection_count());
        state.counters["bytes_per_photo"] =
            static_cast<double>((**ix).approx_bytes()) / static_cast<double>(PHOTOS);
        // Converted before subtracting, since the unsigned difference would wrap if resident
        // memory shrank: 500 MB before and 480 MB after reads as -20.
        state.counters["rss_growth_MB"] =
            (static_cast<double>(after) - static_cast<double>(before)) / 1e6;
        state.counters["ratio_to_reference"] = s / reference;
        state.counters["reference_ms"] = reference * 1000;
    }
}
// The arguments are the worker counts read through state.range(0). UseManualTime makes the library
// take the value given to SetIterationTime.
BENCHMARK(BM_HomeIndexBuild)->Arg(8)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(1))->Repetitions(bench_bed::runs(5))->ReportAggregatesOnly(true);

// Follows the same steps as the home index benchmark, with a single query as reference. Bytes are
// again divided by photos, not by detection rows, so the two figures can be added.
void BM_StatsFactsBuild(benchmark::State& state) {
    Store& store = library();
    const auto workers = static_cast<std::size_t>(state.range(0));
    const double reference = reference_seconds({server::home_index::facts_query_sql()});
    for (auto _ : state) {
        const std::size_t before = resident_bytes();
        std::optional<Result<server::home_index::StatsFacts>> facts;
        const double s = seconds_of([&] {
            facts.emplace(server::home_index::StatsFacts::build_with(store.conn, 1, workers));
        });
        if (!*facts) {
            state.SkipWithError((*facts).error().message.c_str());
            return;
        }
        const std::size_t after = resident_bytes();
        state.SetIterationTime(s);
        state.counters["detections"] = static_cast<double>((**facts).row_count());
        state.counters["bytes_per_photo"] =
            static_cast<double>((**facts).approx_bytes()) / static_cast<double>(PHOTOS);
        state.counters["rss_growth_MB"] =
            (static_cast<double>(after) - static_cast<double>(before)) / 1e6;
        state.counters["ratio_to_reference"] = s / reference;
        state.counters["reference_ms"] = reference * 1000;
    }
}
BENCHMARK(BM_StatsFactsBuild)->Arg(8)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(1))->Repetitions(bench_bed::runs(5))->ReportAggregatesOnly(true);

} // namespace
