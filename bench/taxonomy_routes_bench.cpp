// Taxonomy routes through the real loopback server against their core steps alone in the same
// run, reporting the median of each and their ratio (the cost of HTTP, JSON and the route's own
// steps): POST "/taxonomy/common-names" with 500 species names and a cascade of three languages
// against the taxonomy's cascade lookup and the read of the user's choices; GET
// "/taxonomy/search?q=par" against `TaxonomyDb::search`; GET "/taxonomy/subspecies-search"
// against `TaxonomyDb::species_by_subspecies`.
#include "bench/bench_size.hpp"
#include "bench/route_vs_bare.hpp"
#include "bench/state_bed.hpp"
#include "core/database/name_choices.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench_bed::route_against_bare;

const int kSpecies = bench_bed::sized(500, 20);

// 500 species of one genus, each with a French, a German and two English names; one in five
// without a German name, so the cascade falls through.
std::string species_sql() {
    const std::string n = std::to_string(kSpecies);
    return "INSERT INTO nodes SELECT 100000 + i, 'species', 'Benchus species' || i, 6, 'accepted', "
           "NULL, "
           "'Animalia', 'Chordata', 'Aves', 'Passeriformes', 'Paridae', 'Benchus', 'species' || i, "
           "false, "
           "NULL, NULL, NULL FROM range(" +
           n +
           ") t(i);"
           "INSERT INTO vernacular_names SELECT 100000 + i * 4 + k, 100000 + i, "
           "CASE k WHEN 0 THEN 'Bench Bird ' || i WHEN 1 THEN 'Oiseau ' || i WHEN 2 THEN 'Vogel ' "
           "|| i "
           "ELSE 'Other Bench Bird ' || i END, CASE k WHEN 0 THEN 'en' WHEN 1 THEN 'fr' WHEN 2 "
           "THEN 'de' "
           "ELSE 'en' END, 'ioc', k = 0, 1, true FROM range(" +
           n +
           ") t(i), range(4) u(k) "
           "WHERE NOT (k = 2 AND i % 5 = 0);"
           // One named regional form per species.
           "INSERT INTO regional_forms SELECT 100000 + i, 100000 + i, 'Benchus species' || i || "
           "' forma', 'forma', false, NULL, NULL, NULL FROM range(" +
           n +
           ") t(i);"
           "INSERT INTO regional_form_names SELECT 100000 + i, 'en', 'Bench Form ' || i, true, "
           "'ioc', 1 FROM range(" +
           n + ") t(i);";
}

// The bed served with a taxonomy of kSpecies species; the user chose a name for one in ten.
bool start_route_bed(bench_bed::StateBed& bed) {
    const auto& dir = bed.open_folder("wrenlo-taxonomy-routes-bench");
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql = {species_sql()};
    auto files = testing_support::write_taxonomy_fixture(dir / "taxonomy", options);
    if (!files) return false;
    auto tax = taxonomy::TaxonomyDb::open(files->taxonomy);
    if (!tax) return false;
    const std::string choices = "INSERT INTO species_name_choice (node_id, language, name) "
                                "SELECT 100000 + i, 'de', 'Gewählt ' || i FROM range(0, " +
                                std::to_string(kSpecies) + ", 10) t(i)";
    return bed.start_in_folder({choices}, std::move(*tax)) && bed.serve();
}

void BM_CommonNamesRouteVsLookup(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < kSpecies; ++i)
        names.push_back("Benchus species" + std::to_string(i));
    const std::vector<std::string> cascade = {"de", "fr", "en"};
    const std::string body = nlohmann::json{{"names", names}, {"langs", cascade}}.dump();
    route_against_bare(state, start_route_bed, {"POST", "/taxonomy/common-names", body}, "lookup",
                       [&](server::AppState& app) {
                           auto conn = app.db.read_pool.lock();
                           std::lock_guard lock(app.taxonomy_mutex);
                           auto found = app.taxonomy->common_names_cascade(names, cascade);
                           auto ids = app.taxonomy->node_ids_for(names);
                           if (!found || !ids) return false;
                           std::vector<std::int64_t> node_ids;
                           for (const auto& [name, id] : *ids)
                               node_ids.push_back(id);
                           benchmark::DoNotOptimize(
                               database_migrations::species_name_choices(*conn, node_ids));
                           return true;
                       });
}
BENCHMARK(BM_CommonNamesRouteVsLookup)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(30));

void BM_SearchRouteVsStore(benchmark::State& state) {
    route_against_bare(state, start_route_bed, {"GET", "/taxonomy/search?q=par", ""}, "store",
                       [](server::AppState& app) {
                           std::lock_guard lock(app.taxonomy_mutex);
                           auto found = app.taxonomy->search("par", 20, std::nullopt, "en");
                           benchmark::DoNotOptimize(found);
                           return found.has_value();
                       });
}
BENCHMARK(BM_SearchRouteVsStore)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(30));

void BM_SubspeciesSearchRouteVsStore(benchmark::State& state) {
    route_against_bare(
        state, start_route_bed, {"GET", "/taxonomy/subspecies-search?q=bench%20form", ""}, "store",
        [](server::AppState& app) {
            std::lock_guard lock(app.taxonomy_mutex);
            auto found = app.taxonomy->species_by_subspecies("bench form", {"en"}, 20);
            benchmark::DoNotOptimize(found);
            return found.has_value();
        });
}
BENCHMARK(BM_SubspeciesSearchRouteVsStore)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(30));

} // namespace
