// Validation plans for 1,000 photos of two written detections each, every plan changing the
// species: with the taxonomy's lineage memo warm, and with it emptied before every photo. The
// reference in the same run: a full-size decode of a 24 MP JPEG.
// Counters: warm_ms and cold_ms per photo, their ratio, the memo hit rate of each pass, the
// decode's decode_24mp_ms and the plans of a photo against it (warm_/cold_ratio_to_decode).
#include "bench/bench_size.hpp"
#include "core/database/database_migrations.hpp"
#include "core/inference/jpeg.hpp"
#include "core/keywords/plans.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kPhotos = bench_bed::sized(1000);
// Must equal the `range(50)` in `kPlanSpeciesSql`; a larger value would produce names the taxonomy
// doesn't hold.
constexpr int kSpeciesCount = 50;

// Species under the fixture's genus Parus, named in English and French.
const char* kPlanSpeciesSql = R"sql(
INSERT INTO nodes SELECT 200000 + i, 'species', 'Parus plan' || i, 6, 'accepted', NULL, 'Animalia',
    'Chordata', 'Aves', 'Passeriformes', 'Paridae', 'Parus', 'plan' || i, false, NULL, NULL, NULL
    FROM range(50) t(i);
INSERT INTO vernacular_names SELECT 200000 + 2 * i + k, 200000 + i,
    CASE k WHEN 0 THEN 'Plan Tit ' ELSE 'Mésange plan ' END || i,
    CASE k WHEN 0 THEN 'en' ELSE 'fr' END, 'ioc', true, 1, true
    FROM range(50) t(i), range(2) u(k);
)sql";

// Wraps around the species count, so callers may pass any photo number plus an offset: 53 gives
// "Parus plan3".
std::string plan_species(int i) { return "Parus plan" + std::to_string(i % kSpeciesCount); }

// Taxonomy, store and written detections for the plans. The constructor reports failure through
// `error`, which must be checked before the optionals are used. Members are destroyed in reverse
// order, so the connection goes before its database, and the folder goes last.
struct PlanBenchSetup {
    testing_support::TempDir dir;
    std::optional<taxonomy::TaxonomyDb> tax;
    std::optional<db::Database> database;
    std::optional<db::Connection> conn;
    std::vector<std::int64_t> first_detections;
    std::string error;

    PlanBenchSetup() {
        testing_support::TaxonomyFixtureOptions options;
        options.write_geo = false;
        options.extra_taxonomy_sql.push_back(kPlanSpeciesSql);
        auto files = testing_support::write_taxonomy_fixture(dir.path(), options);
        if (!files) {
            error = files.error().message;
            return;
        }
        auto opened = taxonomy::TaxonomyDb::open(files->taxonomy);
        auto store = db::Database::open_memory();
        if (!opened || !store) {
            error = "cannot open the taxonomy or the store";
            return;
        }
        tax.emplace(std::move(*opened));
        database.emplace(std::move(*store));
        conn.emplace(*db::Connection::connect(*database));
        if (!database_migrations::run_migrations(*conn)) {
            error = "migrations failed";
            return;
        }
        // Photo p holds species p and p + 1, wrapped at 50: photo 0 has plan0 and plan1, photo 49
        // has plan49 and plan0. Both are stored as validated with their keywords written, so a
        // plan has an earlier species to replace.
        for (int p = 0; p < kPhotos; ++p) {
            auto image = testing_support::add_photo(*conn, {{"lr_id", "bench-" + std::to_string(p)}});
            for (int d = 0; d < 2; ++d) {
                auto id = testing_support::add_detection(*conn, image,
                                                         {{"candidates", "[]"},
                                                          {"validated_species", plan_species(p + d)},
                                                          {"state", "validated"},
                                                          {"keywords_written", true}});
                // One id per photo, in photo order, so that `first_detections[p]` belongs to photo
                // p.
                if (d == 0) first_detections.push_back(id);
            }
        }
    }
};

/// Plans a new species for the first detection of every photo; `cold` empties the lineage memo
/// before each photo. Returns seconds, and adds the memo lookups and hits of the pass.
double plan_all(PlanBenchSetup& setup, bool cold, std::size_t& lookups, std::size_t& hits) {
    // The taxonomy's counts run on from pass to pass, so the pass is measured as the difference
    // between this reading and the one after the loop.
    const auto [lookups0, hits0] = setup.tax->lineage_lookups_and_hits();
    auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < kPhotos; ++p) {
        // Runs inside the timed span, so cold times include the emptying. With the memo emptied
        // here, a hit in a cold pass can only come from a lineage asked for twice within one
        // photo.
        if (cold) setup.tax->clear_lineage_cache();
        // The offset 7 keeps the new species apart from both stored ones, also after wrapping:
        // photo 0 goes from plan0 to plan7, and photo 45 from plan45 to plan2, while its second
        // detection holds plan46. An offset of 0 or 50 would ask for the species already there.
        auto planned = keywords::plan_validate_detail(*setup.conn, setup.first_detections[p], plan_species(p + 7), true,
                                                      &*setup.tax, "fr>en", keywords::KeywordDetail::Extended);
        benchmark::DoNotOptimize(planned);
    }
    auto t1 = std::chrono::steady_clock::now();
    const auto [lookups1, hits1] = setup.tax->lineage_lookups_and_hits();
    lookups += lookups1 - lookups0;
    hits += hits1 - hits0;
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_ValidationPlansWarmAgainstEmptiedMemo(benchmark::State& state) {
    PlanBenchSetup setup;
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    // The untimed first pass asks for the same species as the timed ones, so its misses stay out
    // of the warm figures. Its counts go to throwaway variables for the same reason.
    std::size_t ignored_lookups = 0, ignored_hits = 0;
    plan_all(setup, false, ignored_lookups, ignored_hits); // warms the memo
    // 6000 × 4000 pixels make the 24 MP. Encoded once before the loop, so only the decoding is
    // timed.
    const auto jpeg = fixtures::jpeg(6000, 4000, std::nullopt, 90, 12);
    double warm_s = 0, cold_s = 0, decode_s = 0;
    std::size_t warm_lookups = 0, warm_hits = 0, cold_lookups = 0, cold_hits = 0;
    for (auto _ : state) {
        // The warm pass has to come first: the cold one leaves the memo with no more than the last
        // photo's lineages.
        warm_s += plan_all(setup, false, warm_lookups, warm_hits);
        cold_s += plan_all(setup, true, cold_lookups, cold_hits);
        const auto t0 = std::chrono::steady_clock::now();
        auto decoded = inference::decode_jpeg_bytes(jpeg);
        // The clock is read before the result is checked, so the span covers the decode alone.
        decode_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!decoded) {
            state.SkipWithError("24 MP decode failed");
            return;
        }
        benchmark::DoNotOptimize(decoded);
    }
    // Photos planned by one kind of pass over all iterations. A warm total of 2 s over 1,000
    // photos gives a `warm_ms` of 2.
    const double photos = static_cast<double>(state.iterations()) * kPhotos;
    state.counters["warm_ms"] = warm_s * 1e3 / photos;
    state.counters["cold_ms"] = cold_s * 1e3 / photos;
    state.counters["cold_over_warm"] = warm_s > 0 ? cold_s / warm_s : 0;
    state.counters["warm_hit_rate"] = warm_lookups ? static_cast<double>(warm_hits) / warm_lookups : 0;
    state.counters["cold_hit_rate"] = cold_lookups ? static_cast<double>(cold_hits) / cold_lookups : 0;
    // There is one decode per iteration, so this divides by iterations and not by photos. If a
    // decode takes 100 ms and a photo's plan 2 ms, the ratio to the decode is 0.02.
    const double decode_ms = decode_s * 1e3 / static_cast<double>(state.iterations());
    state.counters["decode_24mp_ms"] = decode_ms;
    state.counters["warm_ratio_to_decode"] = decode_ms > 0 ? warm_s * 1e3 / photos / decode_ms : 0;
    state.counters["cold_ratio_to_decode"] = decode_ms > 0 ? cold_s * 1e3 / photos / decode_ms : 0;
}
BENCHMARK(BM_ValidationPlansWarmAgainstEmptiedMemo)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(1));

} // namespace
