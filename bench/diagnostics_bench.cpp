// The diagnostics snapshot on a 100,000-photo store against its two bare queries (the catalog
// summary and the pending count) run on a read connection in the same run: time of each and
// their ratio.
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/diagnostics/diagnostics_snapshot.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

const int PHOTOS = bench_bed::sized<int>(100'000);
constexpr int CATALOGS = 10;
constexpr int ROUNDS = 20;

/// The two queries of the database step, bare.
void bare_queries(server::AppState& app) {
    {
        db::ReadGuard conn = app.db.read_pool.lock();
        auto rows = conn->execute("SELECT c.name, COALESCE(c.kind, 'lightroom'), "
                                  "(SELECT COUNT(*) FROM images i WHERE i.catalog = c.name) "
                                  "FROM catalogs c ORDER BY c.name");
        benchmark::DoNotOptimize(rows);
    }
    db::ReadGuard conn = app.db.read_pool.lock();
    benchmark::DoNotOptimize(server::count_unclassified_images(*conn, 0.5f));
}

void BM_DiagnosticsVsBareQueries(benchmark::State& state) {
    std::freopen("/dev/null", "w", stderr);
    const std::vector<std::string> fill = {
        "INSERT INTO catalogs (name, kind) SELECT 'catalog-' || i, 'lightroom' FROM range(" +
            std::to_string(CATALOGS + 1) + ") t(i)",
        "INSERT INTO images (lr_id, catalog, thumbnail_path) SELECT 'lr' || i, 'catalog-' || "
        "(i % " +
            std::to_string(CATALOGS) + "), 'thumb' || i FROM range(" + std::to_string(PHOTOS) +
            ") t(i)",
    };
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-diagnostics-bench", fill)) {
        state.SkipWithError("cannot build the store");
        return;
    }
    // The system step reads this machine's files and programs: its cost is not the store's.
    server::DiagnosticsLimits limits;
    limits.system_step = [] { return server::SystemFacts{}; };
    double snapshot_ms = 0;
    double bare_ms = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUNDS; ++i)
            benchmark::DoNotOptimize(server::collect_diagnostics_bounded(bed.state(), limits));
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUNDS; ++i)
            bare_queries(bed.app());
        auto t2 = std::chrono::steady_clock::now();
        snapshot_ms += std::chrono::duration<double, std::milli>(t1 - t0).count() / ROUNDS;
        bare_ms += std::chrono::duration<double, std::milli>(t2 - t1).count() / ROUNDS;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["snapshot_ms"] = snapshot_ms / runs;
    state.counters["bare_queries_ms"] = bare_ms / runs;
    state.counters["snapshot_vs_bare"] = bare_ms > 0 ? snapshot_ms / bare_ms : 0;
}

BENCHMARK(BM_DiagnosticsVsBareQueries)->Iterations(bench_bed::runs(3))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
