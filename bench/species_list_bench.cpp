// Offline species-list generation through the real loopback server (POST
// "/species-lists/generate" with "offline": true over a 20 x 20 degree box, 400 range cells)
// against the bare range query `TaxonomyDb::species_list_proposals_in_area` in the same run,
// reporting the median of each and their ratio (the cost of HTTP, JSON and the route's steps).
#include "bench/bench_size.hpp"
#include "bench/route_vs_bare.hpp"
#include "bench/state_bed.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace {

constexpr int kSpecies = 1000;
constexpr int kCellsPerSpecies = 50;

// kSpecies animal species of one genus, each with kCellsPerSpecies range cells spread over a
// 40 x 40 degree square (latitudes 30 to 69, longitudes -10 to 29).
bool start_generate_bed(bench_bed::StateBed& bed) {
    const auto& dir = bed.open_folder("wrenlo-species-list-bench");
    const std::string species = std::to_string(kSpecies);
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql = {
        "INSERT INTO nodes (id, rank, scientific_name, parent_id, kingdom, \"class\", "
        "bioclip_catalog_id) SELECT 200000 + i, 'species', 'Benchus species' || i, 6, "
        "'Animalia', 'Aves', CASE WHEN i % 2 = 0 THEN 500000 + i END FROM range(" +
        species + ") t(i)"};
    options.extra_geo_sql = {
        "INSERT INTO geo_cells SELECT 200000 + i, (30 + (i * 7 + k * 3) % 40 + 90) * 361 + "
        "(-10 + (i * 11 + k * 13) % 40 + 180), 1 + k FROM range(" +
        species + ") t(i), range(" + std::to_string(kCellsPerSpecies) + ") u(k)"};
    auto files = testing_support::write_taxonomy_fixture(dir / "taxonomy", options);
    if (!files) return false;
    auto tax = taxonomy::TaxonomyDb::open(files->taxonomy);
    if (!tax) return false;
    return bed.start_in_folder({}, std::move(*tax)) && bed.serve();
}

void BM_OfflineGenerateRouteVsQuery(benchmark::State& state) {
    const species_lists::Area box{40, 0, 60, 20};
    const std::string body = nlohmann::json{
        {"area",
         {{"south", box.south}, {"west", box.west}, {"north", box.north}, {"east", box.east}}},
        {"offline", true}}.dump();
    bench_bed::route_against_bare(
        state, start_generate_bed, {"POST", "/species-lists/generate", body}, "query",
        [&](server::AppState& app) {
            std::lock_guard lock(app.taxonomy_mutex);
            auto proposals = app.taxonomy->species_list_proposals_in_area(box);
            benchmark::DoNotOptimize(proposals);
            return proposals.has_value() && !proposals->empty();
        });
}
BENCHMARK(BM_OfflineGenerateRouteVsQuery)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(30));

} // namespace
