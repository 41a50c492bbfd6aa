// Photo locations and the geographic prior: `set_locations` of 1,000 photos (previous states,
// one transaction, journal, verdict refresh, timing) against the bare UPDATE of the same rows,
// and one `geo_prior_tick` page of 400 stale detections (read, rank in chunks of 8, one
// transaction) against its bare page query; both times and their ratio per benchmark, and for the
// tick also the ratio of the ticks after the first (which also counts the backlog) and the
// start-up load of the decision index, which the server does before any tick.
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "core/photo_place/place_facts.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/decision/bench_taxonomy.hpp"
#include "desktop/geography/geo_prior_pass.hpp"
#include "desktop/geography/location_write.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPhotos = 1000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 1,000 photos in Paris with two boxes each whose candidates are still to rank; the bench
// taxonomy with its range cells when `with_taxonomy`.
struct GeoBed : bench_bed::StateBed {
    bool start_geo(const std::string& name, bool with_taxonomy) {
        open_folder(name);
        std::optional<taxonomy::TaxonomyDb> taxonomy;
        if (with_taxonomy) {
            testing_support::TaxonomyFixtureOptions options;
            decision_bench::add_bench_species(options);
            auto files = testing_support::write_taxonomy_fixture(dir / "taxonomy", options);
            if (!files) return false;
            auto opened = taxonomy::TaxonomyDb::open(files->taxonomy);
            if (!opened) return false;
            // What the server does when it installs the taxonomy, timed here.
            const auto started = Clock::now();
            if (!opened->load_decision_index_now()) return false;
            index_load_s = seconds_since(started);
            taxonomy = std::move(*opened);
        }
        if (!start_in_folder(
                {"INSERT INTO images (lr_id, lat, lon, country_code, country) SELECT 'p' || i, "
                 "48.85, 2.35, 'FR', 'France' FROM range(1000) t(i)"},
                std::move(taxonomy)))
            return false;
        db::WriterGuard writer = app().db.writer.lock();
        for (int photo = 0; photo < kPhotos; ++photo)
            for (int box = 0; box < 2; ++box) {
                std::string candidates = "[";
                for (const auto& [id, score] : decision_bench::box_candidates(photo, box))
                    candidates += (candidates.size() > 1 ? "," : "") +
                                  std::string("{\"catalogId\":") + std::to_string(id) +
                                  ",\"confidence\":" + std::to_string(score) + "}";
                candidates += "]";
                if (!writer->execute("INSERT INTO detections (image_id, state, candidates) SELECT "
                                     "id, 'to_review', ? FROM images WHERE lr_id = ?",
                                     {candidates, "p" + std::to_string(photo)}))
                    return false;
            }
        return true;
    }

    double index_load_s = 0;
};

void BM_SetLocations1000VsBareUpdate(benchmark::State& state) {
    GeoBed bed;
    if (!bed.start_geo("wrenlo-geo-locations-bench", false)) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    std::vector<std::string> lr_ids;
    std::string ids;
    for (int i = 0; i < kPhotos; ++i)
        lr_ids.push_back("p" + std::to_string(i));
    {
        db::WriterGuard writer = bed.app().db.writer.lock();
        auto rows = writer->query("SELECT string_agg(id::VARCHAR, ',' ORDER BY id) FROM images");
        if (!rows || !rows->get_text(0, 0)) {
            state.SkipWithError("photo ids could not be read");
            return;
        }
        ids = *rows->get_text(0, 0);
    }
    double edit_s = 0, bare_s = 0;
    int round = 0;
    for (auto _ : state) {
        const double lat = 43.0 + 0.001 * round++;
        server::ResolvedLocation where{false, "Camargue", "France", "FR", lat, 4.6, 1000};
        auto started = Clock::now();
        auto written = server::set_locations(bed.state(), server::LocationSetBatch{lr_ids, where});
        edit_s += seconds_since(started);
        if (!written || written->size() != static_cast<std::size_t>(kPhotos)) {
            state.SkipWithError("the edit did not write every photo");
            return;
        }
        started = Clock::now();
        {
            db::WriterGuard writer = bed.app().db.writer.lock();
            auto done = writer->execute(
                "UPDATE images SET lat = ?, lon = ?, location = ?, country = ?, country_code = ?, "
                "location_accuracy_m = ?, location_manual = TRUE WHERE id IN (" +
                    ids + ")",
                {lat + 0.0005, 4.6, "Camargue", "France", "FR", 1000});
            if (!done) {
                state.SkipWithError(done.error().message.c_str());
                return;
            }
        }
        bare_s += seconds_since(started);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["edit_ms"] = edit_s * 1000.0 / rounds;
    state.counters["bare_ms"] = bare_s * 1000.0 / rounds;
    state.counters["edit_over_bare"] = bare_s > 0 ? edit_s / bare_s : 0;
}
BENCHMARK(BM_SetLocations1000VsBareUpdate)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(10));

void BM_GeoPriorTick400VsBarePageQuery(benchmark::State& state) {
    GeoBed bed;
    if (!bed.start_geo("wrenlo-geo-prior-bench", true)) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    const std::string page_sql =
        "SELECT d.id, d.candidates, i.lr_id, d.breed, " + photo_place::prior_place_columns("i.") +
        " FROM detections d JOIN images i ON i.id = d.image_id WHERE d.candidates_geo IS NULL AND "
        "d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]') AND i.lat IS NOT NULL "
        "ORDER BY d.id LIMIT 400";
    double tick_s = 0, bare_s = 0;
    // The ticks of one backlog, as the server runs them: the first begins the pass's entry and
    // counts the backlog; the later ones are what every further page costs. The decision index
    // was loaded when the taxonomy was installed (`index_load_ms`), as the server does.
    double first_tick_s = 0, first_bare_s = 0;
    bed.app().passes.end("geoPrior");
    for (auto _ : state) {
        state.PauseTiming();
        {
            db::WriterGuard writer = bed.app().db.writer.lock();
            (void)writer->query("UPDATE detections SET candidates_geo = NULL");
        }
        state.ResumeTiming();
        auto started = Clock::now();
        const server::GeoPriorRun run = server::geo_prior_tick(bed.state(), 400);
        tick_s += seconds_since(started);
        if (!run.ran || run.updated != 400) {
            state.SkipWithError("the tick did not rank a full page");
            return;
        }
        started = Clock::now();
        {
            db::ReadGuard reader = bed.app().db.read_pool.lock();
            auto rows = reader->query(page_sql);
            if (!rows || rows->row_count() != 400) {
                state.SkipWithError("the bare page query failed");
                return;
            }
        }
        bare_s += seconds_since(started);
        if (first_tick_s == 0) {
            first_tick_s = tick_s;
            first_bare_s = bare_s;
        }
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["tick_ms"] = tick_s * 1000.0 / rounds;
    state.counters["bare_ms"] = bare_s * 1000.0 / rounds;
    state.counters["tick_over_bare"] = bare_s > 0 ? tick_s / bare_s : 0;
    state.counters["first_tick_ms"] = first_tick_s * 1000.0;
    state.counters["first_tick_over_bare"] = first_bare_s > 0 ? first_tick_s / first_bare_s : 0;
    state.counters["index_load_ms"] = bed.index_load_s * 1000.0;
    const double later_bare_s = bare_s - first_bare_s;
    state.counters["later_ticks_over_bare"] = later_bare_s > 0 ? (tick_s - first_tick_s) / later_bare_s : 0;
}
BENCHMARK(BM_GeoPriorTick400VsBarePageQuery)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(10));

} // namespace
