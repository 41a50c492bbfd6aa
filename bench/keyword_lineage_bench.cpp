// Keyword lineages of 1,000 generated species in the 15 specs that keywords may have been
// written in: computed on a fresh taxonomy handle (cold) against answered from its memo (hits).
// Counters: cold_us and memo_us per lineage, and their ratio.
#include "bench/bench_size.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/lineage.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The species timed (the fixture holds 1,000 of them).
const int kSpecies = bench_bed::sized(1000);

// Species under the fixture's genus Parus, each named in English, French and German.
const char* kGeneratedSpecies = R"sql(
INSERT INTO nodes SELECT 100000 + i, 'species', 'Parus bench' || i, 6, 'accepted', NULL, 'Animalia',
    'Chordata', 'Aves', 'Passeriformes', 'Paridae', 'Parus', 'bench' || i, false, NULL, NULL, NULL
    FROM range(1000) t(i);
INSERT INTO vernacular_names SELECT 100000 + 3 * i + k, 100000 + i,
    CASE k WHEN 0 THEN 'Bench Tit ' WHEN 1 THEN 'Mésange ' ELSE 'Meise ' END || i,
    CASE k WHEN 0 THEN 'en' WHEN 1 THEN 'fr' ELSE 'de' END, 'ioc', true, 1, true
    FROM range(1000) t(i), range(3) u(k);
)sql";

// Scratch folder with the taxonomy fixture plus the generated species. Geo data is switched off,
// as only lineages are asked for. When the fixture can't be written, the reason goes to stderr and
// `file` stays an empty path.
struct BenchTaxonomy {
    testing_support::TempDir dir;
    std::filesystem::path file;
    BenchTaxonomy() {
        testing_support::TaxonomyFixtureOptions options;
        options.write_geo = false;
        options.extra_taxonomy_sql.push_back(kGeneratedSpecies);
        auto files = testing_support::write_taxonomy_fixture(dir.path(), options);
        if (!files) std::fprintf(stderr, "fixture: %s\n", files.error().message.c_str());
        file = files ? files->taxonomy : std::filesystem::path();
    }
};

// Built on the first call and shared by later ones, so several iterations open the same file.
const BenchTaxonomy& bench_taxonomy() {
    static const BenchTaxonomy fixture;
    return fixture;
}

// Asks for one lineage per species and spec, 15,000 calls for 1,000 species and 15 specs. The
// names must match those inserted by `kGeneratedSpecies`, which end in 0 to 999. Returning the
// summed sizes gives the caller a value that depends on each call.
std::size_t lineages_of_all(const taxonomy::TaxonomyDb& tax, const std::vector<std::string>& specs) {
    std::size_t segments = 0;
    for (int i = 0; i < kSpecies; ++i) {
        const std::string name = "Parus bench" + std::to_string(i);
        for (const auto& spec : specs) segments += keywords::lineage_from_taxonomy(tax, name, spec).size();
    }
    return segments;
}

void BM_KeywordLineagesColdAgainstMemo(benchmark::State& state) {
    const auto specs = keywords::written_lang_specs("fr+latin-leaf-past");
    double cold_s = 0, memo_s = 0;
    for (auto _ : state) {
        // Opening a new handle gives each iteration an empty memo. The pause keeps the opening,
        // and on the first round the building of the fixture, out of the reported time.
        state.PauseTiming();
        auto opened = taxonomy::TaxonomyDb::open(bench_taxonomy().file);
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError(opened.error().message.c_str());
            return;
        }
        // Both passes must use this one handle, in this order: the first computes the lineages and
        // the second asks for the same ones again.
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(lineages_of_all(*opened, specs));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(lineages_of_all(*opened, specs));
        auto t2 = std::chrono::steady_clock::now();
        cold_s += std::chrono::duration<double>(t1 - t0).count();
        memo_s += std::chrono::duration<double>(t2 - t1).count();
    }
    // Lineages asked for by one kind of pass over all iterations. With one iteration, 1,000
    // species and 15 specs that is 15,000, so a cold total of 0.03 s gives 2 µs per lineage.
    const double lineages = static_cast<double>(state.iterations()) * kSpecies * static_cast<double>(specs.size());
    state.counters["specs"] = static_cast<double>(specs.size());
    state.counters["cold_us"] = cold_s * 1e6 / lineages;
    state.counters["memo_us"] = memo_s * 1e6 / lineages;
    state.counters["ratio"] = memo_s > 0 ? cold_s / memo_s : 0;
}
BENCHMARK(BM_KeywordLineagesColdAgainstMemo)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(1));

} // namespace
