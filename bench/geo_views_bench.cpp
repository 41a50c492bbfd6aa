// The geography views over a generated library of 100,000 photos and 160,000 detections.
// GET /trips/suggest through its handler (observations, detection, known spans, the answer)
// against its bare observation query; the places view's SQL path `places_value` against its
// bare membership query, unscoped. Both are run in turns on the same read connection (median
// of 5); counters give both medians and their ratio.
#include "bench/bench_size.hpp"
#include "bench/library_bed.hpp"
#include "desktop/geography/places_view.hpp"
#include "desktop/geography/trip_suggest_routes.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);

// Both benchmarks come through here with the same name and sizes, so they measure the same library
// contents.
bench_bed::StateBed& bed() {
    return bench_bed::library_bed("wrenlo-geo-views-bench", PHOTOS, DETECTIONS);
}

void report(benchmark::State& state, std::pair<double, double> medians) {
    state.SetIterationTime(medians.first);
    state.counters["view_p50_ms"] = medians.first * 1e3;
    state.counters["bare_p50_ms"] = medians.second * 1e3;
    state.counters["ratio_to_bare"] = medians.first / medians.second;
}

void BM_TripsSuggest(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    server::Request request;
    request.method = "GET";
    // The handler is called directly, with no HTTP parsing before it, so both the target and the
    // path are filled in by hand.
    request.target = request.path = "/trips/suggest";
    for (auto _ : state) {
        std::size_t suggestions = 0;
        const auto medians = bench_bed::paired_median_seconds(
            5,
            [&] {
                auto answer = server::handle_trips_suggest(b.state(), request);
                // A failed answer stops the benchmark; otherwise a quick error would be timed as a
                // quick view.
                if (!answer || answer->status != 200)
                    throw std::runtime_error("the suggestion route failed");
                suggestions = nlohmann::json::parse(answer->body)["suggestions"].size();
            },
            [&] {
                // Locked inside the lambda and released when it returns, so each bare run pays for
                // taking the connection and holds nothing while the handler runs.
                auto conn = b.app().db.read_pool.lock();
                auto rows = conn->query("SELECT CAST(CAST(captured_at AS DATE) AS VARCHAR), lat, "
                                        "lon, country FROM images WHERE captured_at IS NOT NULL "
                                        "AND trip_id IS NULL");
                if (!rows) throw std::runtime_error(rows.error().message);
                benchmark::DoNotOptimize(rows->row_count());
            });
        report(state, medians);
        state.counters["suggestions"] = static_cast<double>(suggestions);
    }
}
// Manual time goes with SetIterationTime in report(). Without it the library would show the wall
// time of all the paired runs, view and bare query together.
BENCHMARK(BM_TripsSuggest)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

void BM_PlacesSqlPath(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    // The threshold and the scope are fetched once and passed to both sides, so the view and the
    // bare query select by the same rules.
    const float floor = server::home_cache::detector_threshold(b.state());
    const server::CardScope scope = server::CardScope::from_params({});
    // Held for the whole benchmark and used by both lambdas, so unlike in BM_TripsSuggest no
    // locking falls into either time.
    auto conn = b.app().db.read_pool.lock();
    // The SQL text is built once here, so the bare side times only execution with the bound
    // values.
    const server::BoundSql bare = server::places_membership_sql(scope, floor);
    for (auto _ : state) {
        std::size_t places = 0;
        const auto medians = bench_bed::paired_median_seconds(
            5,
            [&] {
                places = server::places_value(conn.conn(), scope, floor, std::nullopt)["places"].size();
            },
            [&] {
                auto rows = conn->execute(bare.sql, bare.binds);
                if (!rows) throw std::runtime_error(rows.error().message);
                benchmark::DoNotOptimize(rows->row_count());
            });
        report(state, medians);
        state.counters["places"] = static_cast<double>(places);
    }
}
BENCHMARK(BM_PlacesSqlPath)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

} // namespace
