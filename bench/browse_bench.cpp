// The browse results over a generated store of 100,000 photos and 160,000 detections: with the
// species count (full path), without it and with a 200 limit (first-page path), with a species
// filter, and with a catalog and a folder; beside each, the same statements and binds run bare
// on DuckDB's C interface, reading every value. Compare each case's median with its "Reference"
// twin; the ratio counter of a case is its mean time over the reference's mean in this run.
#include "core/collections/browse_query.hpp"
#include "core/collections/browse_results.hpp"
#include "core/collections/shot_raw.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/reference_scan.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/browse/browse_filter_params.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

constexpr std::size_t PHOTOS = 100'000;
constexpr std::size_t DETECTIONS = 160'000;
constexpr float FLOOR = 0.5f;

struct Case {
    const char* name;
    std::map<std::string, std::string> params;
    bool stats;
};

const Case CASES[] = {
    {"stats_on", {{"limit", "200"}}, true},
    {"stats_off_limit_200", {{"limit", "200"}}, false},
    {"species", {{"limit", "200"}, {"species", "Vulpes vulpes"}}, false},
    {"catalog_dir", {{"limit", "200"}, {"catalog", "Catalog 2"}, {"dir", "2024/trip-5"}}, false},
};

/// The generated store on disk and one connection to it, built once per run.
struct Env {
    std::filesystem::path dir;
    std::optional<db::Connection> conn;
    std::string error;

    Env() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-browse-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) {
            error = database.error().message;
            return;
        }
        auto c = db::Connection::connect(*database);
        if (!c || !database_migrations::run_migrations(*c)) {
            error = "cannot migrate the store";
            return;
        }
        try {
            testing_support::generate_detection_store(*c, PHOTOS, DETECTIONS);
        } catch (const std::exception& e) {
            error = e.what();
            return;
        }
        conn.emplace(std::move(*c));
    }
    ~Env() {
        conn.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Env& env() {
    static Env instance;
    return instance;
}

/// Mean seconds per iteration of each case and of its reference, for the ratio.
std::map<std::string, double>& means() {
    static std::map<std::string, double> m;
    return m;
}

/// The statements the browse runs for a case: the detection statement on the full path; the
/// light statement and the page's restricted statement on the first-page path.
std::vector<collections::BoundSql> statements_of(db::Connection& conn, const Case& c) {
    const collections::BrowseFilter filter = server::build_browse_filter(c.params, FLOOR);
    const bool first_page = !c.stats && filter.limit && filter.classes.empty() &&
                            filter.fams.empty() && !filter.species;
    if (!first_page)
        return {collections::with_animal_query(filter, collections::SHOT_DETECTION_SELECT)};
    std::vector<collections::BoundSql> out{
        collections::with_animal_query(filter, collections::page_first_shots::LIGHT_SELECT)};
    auto page = collections::page_first_shots::read_page(conn, filter);
    if (page && !page->entries.empty()) {
        std::vector<std::string> ids;
        for (const auto& entry : page->entries)
            ids.push_back(entry.lr_id);
        out.push_back(
            collections::with_animal_query(filter, collections::SHOT_DETECTION_SELECT, &ids));
    }
    return out;
}

void record_mean(benchmark::State& state, const std::string& key, double seconds) {
    means()[key] = seconds / static_cast<double>(state.iterations());
}

void BM_Browse(benchmark::State& state) {
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    const collections::BrowseFilter filter = server::build_browse_filter(c.params, FLOOR);
    std::size_t rows = 0;
    std::size_t total = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = collections::browse_shots_and_species(*e.conn, filter, c.stats);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        rows = result->rows.size();
        total = result->total;
        benchmark::DoNotOptimize(result);
    }
    record_mean(state, c.name, seconds);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["total"] = static_cast<double>(total);
    auto reference = means().find(std::string(c.name) + "/reference");
    if (reference != means().end() && reference->second > 0)
        state.counters["ratio"] = means()[c.name] / reference->second;
}

void BM_Reference(benchmark::State& state) {
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    const auto statements = statements_of(*e.conn, c);
    std::uint64_t values = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [sql, binds] : statements) {
            auto scanned = db::scan_all_values(*e.conn, sql, binds);
            if (!scanned) {
                state.SkipWithError(scanned.error().message.c_str());
                return;
            }
            values = scanned->values;
            benchmark::DoNotOptimize(scanned->checksum);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record_mean(state, std::string(c.name) + "/reference", seconds);
    state.counters["values"] = static_cast<double>(values);
}

void cases(benchmark::internal::Benchmark* b) {
    for (std::size_t k = 0; k < std::size(CASES); ++k)
        b->Arg(static_cast<std::int64_t>(k));
}

// The reference of each case runs first, so that the case can print its ratio.
BENCHMARK(BM_Reference)->Apply(cases)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Browse)->Apply(cases)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace
