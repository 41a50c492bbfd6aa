// Thesaurus import of a generated catalog keyword tree (read the tree, build the leaves, match
// them on the test taxonomy, pair and merge): 2,000 and 20,000 keywords, and the ratio of the two
// in one run (about 10 when the import grows linearly).
#include "bench/bench_size.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/taxonomy/thesaurus_lookup.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/thesaurus/leaves.hpp"
#include "core/thesaurus/merge.hpp"
#include "core/thesaurus/records.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

// Birds > a family of 50 keywords: the first five name species of several orders (bracketed or
// misspelt), the rest are keywords the taxonomy does not know. One family in ten holds only
// songbirds, so the spelling check within the dominant order runs for its unknown keywords.
std::string keyword_sql(std::size_t count) {
    const std::string n = std::to_string(count);
    return "INSERT INTO AgLibraryKeyword VALUES (500000, NULL, 'Birds');"
           "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " + n + "/ 50 + 1) "
           "INSERT INTO AgLibraryKeyword SELECT 600000 + n, 500000, 'Family ' || n FROM k;"
           "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " + n + ") "
           "INSERT INTO AgLibraryKeyword SELECT 700000 + n, 600000 + n / 50, CASE "
           "WHEN n % 50 = 0 THEN 'Parus major' "
           "WHEN n % 50 = 1 THEN 'Mésange bleue (Cyanistes caeruleus)' "
           "WHEN n % 50 = 2 THEN 'Wallcreeperr' "
           "WHEN n % 50 = 3 AND (n / 50) % 10 = 0 THEN 'Coal Tit' "
           "WHEN n % 50 = 4 AND (n / 50) % 10 = 0 THEN 'Wallcreeper' "
           "WHEN n % 50 = 3 THEN 'Sperber' "
           "WHEN n % 50 = 4 THEN 'Great Black-backed Gull ou Goéland marin' "
           "ELSE 'Keyword number ' || n END FROM k;"
           "INSERT INTO AgLibraryKeywordSynonym SELECT id_local, 'Synonym ' || id_local FROM AgLibraryKeyword "
           "WHERE id_local % 7 = 0;";
}

struct ImportBench {
    testing_support::TempDir dir;
    std::unique_ptr<taxonomy::TaxonomyDb> taxonomy;
    std::map<std::size_t, std::filesystem::path> catalogs;

    ImportBench() {
        auto files = testing_support::write_taxonomy_fixture(dir.path() / "taxonomy");
        if (!files) std::abort();
        auto opened = taxonomy::TaxonomyDb::open(files->taxonomy);
        if (!opened) std::abort();
        taxonomy = std::make_unique<taxonomy::TaxonomyDb>(std::move(*opened));
        for (std::size_t count : {std::size_t{2000}, std::size_t{20000}}) {
            testing_support::LrcatFixtureOptions options;
            options.stem = "Keywords " + std::to_string(count);
            options.previews = false;
            options.extra_sql = {keyword_sql(count)};
            catalogs[count] = testing_support::make_lrcat_fixture(dir.path() / options.stem, options).catalog;
        }
    }
};

ImportBench& bench() {
    static ImportBench state;
    return state;
}

std::size_t import_once(std::size_t count) {
    auto conn = lrcat::open_catalog(bench().catalogs.at(count));
    if (!conn) std::abort();
    auto tree = lrcat::read_keyword_tree(*conn);
    if (!tree) std::abort();
    auto leaves = thesaurus::leaves_from_tree(tree->rows, tree->synonyms);
    taxonomy::ThesaurusLookup lookup(*bench().taxonomy);
    auto verdicts = thesaurus::resolve(leaves, lookup);
    if (!verdicts) std::abort();
    auto merged = thesaurus::merge_reimport({}, thesaurus::to_mapped(leaves, *verdicts, "lrcat:bench"));
    return merged.leaves.size();
}

void BM_ThesaurusImport(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::size_t leaves = 0;
    for (auto _ : state) benchmark::DoNotOptimize(leaves = import_once(count));
    state.counters["leaves"] = static_cast<double>(leaves);
}
BENCHMARK(BM_ThesaurusImport)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Both sizes in one iteration: the ratio of their times.
void BM_ThesaurusImportRatio(benchmark::State& state) {
    double small_ms = 0, large_ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(import_once(2000));
        auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(import_once(20000));
        auto end = std::chrono::steady_clock::now();
        small_ms += std::chrono::duration<double, std::milli>(middle - start).count();
        large_ms += std::chrono::duration<double, std::milli>(end - middle).count();
    }
    state.counters["ms_2000"] = small_ms / static_cast<double>(state.iterations());
    state.counters["ms_20000"] = large_ms / static_cast<double>(state.iterations());
    state.counters["ratio"] = large_ms / small_ms;
}
BENCHMARK(BM_ThesaurusImportRatio)->Iterations(bench_bed::runs(2))->Unit(benchmark::kMillisecond);

} // namespace
