// The dashboard views over a generated library of 100,000 photos and 160,000 detections. GET
// /stats: a cache hit (median of 1,000) against one bare `ResponseCache::get` of the same key,
// and the SQL path `stats_value` (median of 5) against its seven statements and its scan query
// run bare on the same connection in the same run. The timeline (days, with and without a group
// map), the gear rows and the gear summary, unscoped (argument 0) and with a catalog and a period
// (argument 1), each against the statements it runs, bare, on the same connection (median of
// 5); likewise the species cards (its temporary table, seven reads and the drop) and the
// families summary. The gear summary and the families summary are also set against a plain
// aggregation of their groups over the same rows (no JSON read, no name mapping). The full rarity pass over a bed of its own (10,000 photos, a stub taxonomy
// with statuses for the generated species), first and second pass, in photos per second
// against the per-photo read statements run bare. The index paths of the species cards, the
// timeline by day, the gear summary and the statistics (argument 1: one catalog and a year; the
// statistics: one catalog), over an index and facts built once with their memos emptied before
// each run, against the SQL path of the same view on the same connection in the same run.
// Counters give both medians and their ratio.
#include "bench/bench_size.hpp"
#include "bench/library_bed.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/home_index_agg.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/home/home_index/stats_facts.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/stats/families_summary.hpp"
#include "desktop/stats/gear_views.hpp"
#include "desktop/stats/iucn_backfill.hpp"
#include "desktop/stats/species_cards.hpp"
#include "desktop/stats/stats_routes.hpp"
#include "desktop/stats/stats_scan.hpp"
#include "desktop/stats/stats_value.hpp"
#include "desktop/stats/timeline_value.hpp"
#include "desktop/store_views/detection_clauses.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);

bench_bed::StateBed& bed() {
    return bench_bed::library_bed("wrenlo-dashboard-bench", PHOTOS, DETECTIONS);
}

using bench_bed::median_seconds;

void BM_StatsCacheHit(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    server::Request request;
    request.method = "GET";
    request.target = request.path = "/stats";
    auto first = server::handle_stats(b.state(), request);
    if (!first || first->status != 200) {
        state.SkipWithError("the first /stats computation failed");
        return;
    }
    const float floor = server::home_cache::detector_threshold(b.state());
    const std::string key = server::home_cache::cache_key(
        "/stats", {}, server::home_cache::float_text(floor) + "|false");
    auto& cache = *b.app().response_cache;
    const std::uint64_t gen = b.app().db.data_gen->current();
    for (auto _ : state) {
        const double hit = median_seconds(
            1000, [&] { benchmark::DoNotOptimize(server::handle_stats(b.state(), request)); });
        const double bare =
            median_seconds(1000, [&] { benchmark::DoNotOptimize(cache.get(key, gen, false)); });
        state.SetIterationTime(hit);
        state.counters["hit_p50_us"] = hit * 1e6;
        state.counters["get_p50_us"] = bare * 1e6;
        state.counters["ratio_to_get"] = hit / bare;
    }
}
BENCHMARK(BM_StatsCacheHit)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMicrosecond);

/// The scan query run to its end without reading a value.
std::size_t stream_to_end(db::Connection& conn, float floor) {
    auto statement = conn.prepare(server::stats_scan_sql(false));
    if (!statement || !statement->bind(1, static_cast<double>(floor)))
        throw std::runtime_error("scan statement");
    auto stream = db::execute_streaming(*statement);
    if (!stream) throw std::runtime_error(stream.error().message);
    std::size_t rows = 0;
    for (;;) {
        auto chunk = stream->next();
        if (!chunk) throw std::runtime_error(chunk.error().message);
        if (!*chunk) return rows;
        rows += (*chunk)->rows();
    }
}

/// The aggregate statements of the library body bound to the floor, as the view runs them
/// (the photo count, the seventh, takes no parameter).
std::vector<std::string> bare_statements() {
    const std::string identified(server::IDENTIFIED_CLAUSE);
    const std::string head =
        fmt::format(" FROM detections d JOIN images i ON d.image_id = i.id WHERE {}",
                    server::CONFIDENCE_CLAUSE);
    return {
        "SELECT COUNT(DISTINCT d.image_id)" + head + " AND " + identified,
        "SELECT COUNT(DISTINCT d.image_id)" + head + " AND d.state = 'to_review' AND " + identified,
        "SELECT COUNT(*)" + head + " AND " + identified,
        "SELECT COUNT(*)" + head + " AND d.state IN ('validated','overridden')",
        "SELECT COUNT(DISTINCT d.image_id)" + head + " AND " + identified +
            " AND COALESCE(d.state, '') NOT IN ('validated','overridden')",
        fmt::format("SELECT i.country, COUNT(DISTINCT d.id) FROM detections d JOIN images i ON "
                    "d.image_id = i.id WHERE i.country IS NOT NULL AND {} AND COALESCE(d.state, "
                    "'') <> 'rejected' GROUP BY i.country ORDER BY COUNT(DISTINCT d.id) DESC",
                    server::CONFIDENCE_CLAUSE),
    };
}

void BM_StatsValue(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    const float floor = server::home_cache::detector_threshold(b.state());
    auto conn = b.app().db.read_pool.lock();
    const auto statements = bare_statements();
    for (auto _ : state) {
        const double view = median_seconds(5, [&] {
            auto body = server::stats_value(conn.conn(), floor);
            if (!body) throw std::runtime_error(body.error().message);
            benchmark::DoNotOptimize(body);
        });
        const double bare = median_seconds(5, [&] {
            for (const auto& sql : statements)
                if (!conn->execute(sql, {static_cast<double>(floor)}))
                    throw std::runtime_error(sql);
            if (!conn->execute("SELECT COUNT(*) FROM images")) throw std::runtime_error("photos");
            benchmark::DoNotOptimize(stream_to_end(conn.conn(), floor));
        });
        state.SetIterationTime(view);
        state.counters["view_p50_ms"] = view * 1e3;
        state.counters["bare_p50_ms"] = bare * 1e3;
        state.counters["ratio_to_bare"] = view / bare;
    }
}
BENCHMARK(BM_StatsValue)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

/// Argument 0: the whole store; 1: one catalog over one year.
server::CardScope bench_scope(const benchmark::State& state) {
    if (state.range(0) == 0) return server::CardScope::from_params({});
    return server::CardScope::from_params(
        {{"catalog", "Catalog 1"}, {"from", "2023-06-01"}, {"to", "2024-05-31"}});
}

/// The runs of a scoped view: unscoped and scoped, one iteration each, manual time in ms.
void unscoped_and_scoped(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->ArgName("scoped")->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(
        benchmark::kMillisecond);
}

/// Runs `view` and the bare `statements` (executed to their materialised result, nothing read)
/// five times each on `conn`; reports both medians and their ratio. `view` gives the body. With
/// `plain`, a plain aggregation of the view's groups (no JSON read, no name mapping) runs five
/// times as well, and the view's ratio to it is reported.
template <class View>
void view_against_bare(benchmark::State& state, db::Connection& conn, const View& view,
                       const std::vector<server::BoundSql>& statements,
                       const std::optional<server::BoundSql>& plain = std::nullopt) {
    for (auto _ : state) {
        nlohmann::json body;
        const double viewed = median_seconds(5, [&] {
            auto value = view();
            if (!value) throw std::runtime_error(value.error().message);
            body = std::move(*value);
        });
        const double bare = median_seconds(5, [&] {
            for (const auto& statement : statements) {
                auto rows = conn.execute(statement.sql, statement.binds);
                if (!rows) throw std::runtime_error(rows.error().message);
                benchmark::DoNotOptimize(rows->row_count());
            }
        });
        state.SetIterationTime(viewed);
        state.counters["view_p50_ms"] = viewed * 1e3;
        state.counters["bare_p50_ms"] = bare * 1e3;
        state.counters["ratio_to_bare"] = viewed / bare;
        if (plain) {
            const double grouped = median_seconds(5, [&] {
                auto rows = conn.execute(plain->sql, plain->binds);
                if (!rows) throw std::runtime_error(rows.error().message);
                benchmark::DoNotOptimize(rows->row_count());
            });
            state.counters["plain_p50_ms"] = grouped * 1e3;
            state.counters["ratio_to_plain"] = viewed / grouped;
        }
        state.counters["body_bytes"] = static_cast<double>(body.dump().size());
        if (body.contains("rows"))
            state.counters["rows"] = static_cast<double>(body["rows"].size());
        if (body.contains("buckets"))
            state.counters["buckets"] = static_cast<double>(body["buckets"].size());
    }
}

const collections::GearGroupMap& bench_groups() {
    static const auto groups = collections::GearGroupMap::from_json(
        R"({"cls":{"aves":"bird","mammalia":"mammal","reptilia":"reptile"}})");
    return groups;
}

void BM_TimelineDays(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    const float floor = server::home_cache::detector_threshold(b.state());
    auto conn = b.app().db.read_pool.lock();
    const server::CardScope scope = bench_scope(state);
    const bool grouped = state.range(1) != 0;
    const std::optional<collections::GearGroupMap> groups =
        grouped ? std::optional(bench_groups()) : std::nullopt;
    view_against_bare(
        state, conn.conn(),
        [&] {
            return server::timeline_value(conn.conn(), scope, floor, groups,
                                          server::TimelineRes::day);
        },
        server::timeline_statements(scope, floor, server::TimelineRes::day, grouped));
}
BENCHMARK(BM_TimelineDays)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"scoped", "groups"})
    ->UseManualTime()
    ->Iterations(bench_bed::runs(1))
    ->Unit(benchmark::kMillisecond);

void BM_GearRows(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    const float floor = server::home_cache::detector_threshold(b.state());
    auto conn = b.app().db.read_pool.lock();
    const server::CardScope scope = bench_scope(state);
    const auto column = server::GearColumn::lens;
    view_against_bare(
        state, conn.conn(),
        [&] { return server::gear_rows_value(conn.conn(), scope, column, floor, bench_groups()); },
        {{server::gear_rows_sql(scope, column, false), scope.full_binds(floor)}});
}
BENCHMARK(BM_GearRows)->Apply(unscoped_and_scoped);

void BM_GearSummary(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    const float floor = server::home_cache::detector_threshold(b.state());
    auto conn = b.app().db.read_pool.lock();
    const server::CardScope scope = bench_scope(state);
    const auto column = server::GearColumn::lens;
    view_against_bare(
        state, conn.conn(),
        [&] {
            return server::gear_summary_value(conn.conn(), scope, column, floor, bench_groups());
        },
        {{server::gear_summary_detections_sql(scope, column), scope.full_binds(floor)}},
        server::BoundSql{
            fmt::format("SELECT i.lens, count(DISTINCT d.image_id), count(DISTINCT "
                        "d.validated_species), count(DISTINCT coalesce(d.animal_class, '')), "
                        "median(i.focal_mm), min(i.captured_at), max(i.captured_at) FROM "
                        "detections d JOIN images i ON i.id = d.image_id WHERE {} AND {}{} AND "
                        "{} GROUP BY i.lens",
                        server::gear_present_sql(column), server::CONFIDENCE_CLAUSE,
                        scope.full_clause(), server::IDENTIFIED_CLAUSE),
            scope.full_binds(floor)});
}
BENCHMARK(BM_GearSummary)->Apply(unscoped_and_scoped);

void BM_SpeciesCards(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    const float floor = server::home_cache::detector_threshold(b.state());
    auto conn = b.app().db.read_pool.lock();
    const server::CardScope scope = bench_scope(state);
    view_against_bare(
        state, conn.conn(),
        [&] { return server::species_cards_value(conn.conn(), scope, floor, bench_groups()); },
        server::species_cards_statements(scope, floor));
}
BENCHMARK(BM_SpeciesCards)->Apply(unscoped_and_scoped);

void BM_FamiliesSummary(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    const float floor = server::home_cache::detector_threshold(b.state());
    auto conn = b.app().db.read_pool.lock();
    const server::CardScope scope = bench_scope(state);
    view_against_bare(
        state, conn.conn(),
        [&] {
            return server::families_summary_value_with(conn.conn(), scope, floor, bench_groups(),
                                                       std::nullopt);
        },
        {{server::families_summary_sql(scope), scope.full_binds(floor)}},
        server::BoundSql{fmt::format("SELECT coalesce(d.animal_class, ''), count(DISTINCT "
                                     "d.image_id), count(DISTINCT d.validated_species) FROM "
                                     "detections d JOIN images i ON i.id = d.image_id WHERE {} "
                                     "AND COALESCE(d.state, '') <> 'rejected'{} GROUP BY 1",
                                     server::CONFIDENCE_CLAUSE, scope.full_clause()),
                         scope.full_binds(floor)});
}
BENCHMARK(BM_FamiliesSummary)->Apply(unscoped_and_scoped);

const std::size_t RARITY_PHOTOS = bench_bed::sized<std::size_t>(10'000);
const std::size_t RARITY_DETECTIONS = bench_bed::sized<std::size_t>(16'000);

/// A bed of its own: the full pass writes scores, which the views above must not see.
bench_bed::StateBed& rarity_bed() {
    static bench_bed::StateBed* made = [] {
        auto* b = new bench_bed::StateBed;
        const auto& dir = b->open_folder("wrenlo-rarity-bench");
        testing_support::TaxonomyFixtureOptions options;
        // Statuses for the generated species, so that the first pass writes scores.
        options.extra_taxonomy_sql = {
            "INSERT INTO nodes (id, rank, scientific_name, taxon_status, genus, species_epithet, "
            "iucn_status) VALUES (9101, 'species', 'Circus hudsonius', 'accepted', 'Circus', "
            "'hudsonius', 'VU'), (9102, 'species', 'Pica pica', 'accepted', 'Pica', 'pica', 'LC'), "
            "(9103, 'species', 'Vulpes vulpes', 'accepted', 'Vulpes', 'vulpes', 'LC'), (9104, "
            "'species', 'Alcedo atthis', 'accepted', 'Alcedo', 'atthis', 'EN'), (9105, 'species', "
            "'Bubo bubo', 'accepted', 'Bubo', 'bubo', 'NT')"};
        auto files = testing_support::write_taxonomy_fixture(dir / "taxonomy", options);
        if (!files) throw std::runtime_error(files.error().message);
        auto taxonomy = taxonomy::TaxonomyDb::open(files->taxonomy);
        if (!taxonomy) throw std::runtime_error(taxonomy.error().message);
        if (!b->start_in_folder({}, std::move(*taxonomy))) throw std::runtime_error("no bed");
        auto writer = b->app().db.writer.lock();
        testing_support::generate_library(writer.conn(), RARITY_PHOTOS, RARITY_DETECTIONS);
        return b;
    }();
    return *made;
}

void BM_IucnBackfill(benchmark::State& state) {
    bench_bed::StateBed& b = rarity_bed();
    std::vector<std::int64_t> photos;
    {
        auto writer = b.app().db.writer.lock();
        // The generator stores some detections without a photo: they have no photo to reset.
        auto rows =
            writer->query("SELECT DISTINCT image_id FROM detections WHERE image_id IS NOT NULL");
        if (!rows) throw std::runtime_error(rows.error().message);
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) photos.push_back(*id);
    }
    for (auto _ : state) {
        server::BackfillCounts counts;
        auto pass = [&] {
            auto done = server::run_iucn_backfill(b.state());
            if (!done) throw std::runtime_error(done.error().message);
            counts = *done;
        };
        const double first = median_seconds(1, pass);  // writes the scores
        const double second = median_seconds(1, pass); // nothing changed: reads only
        const double bare = median_seconds(1, [&] {
            auto writer = b.app().db.writer.lock();
            for (const std::int64_t photo : photos) {
                auto rows = writer->query(
                    "SELECT id, state, validated_species, COALESCE(candidates, '[]'), breed, "
                    "iucn_rarity_score FROM detections WHERE image_id IN (" +
                    std::to_string(photo) + ")");
                if (!rows) throw std::runtime_error(rows.error().message);
                benchmark::DoNotOptimize(rows->row_count());
            }
        });
        const double n = static_cast<double>(counts.photos);
        state.SetIterationTime(second);
        state.counters["photos"] = n;
        state.counters["first_photos_per_s"] = n / first;
        state.counters["second_photos_per_s"] = n / second;
        state.counters["bare_photos_per_s"] = n / bare;
        state.counters["ratio_to_bare"] = second / bare;
    }
}
BENCHMARK(BM_IucnBackfill)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

/// The index and the facts of the bench library, built once.
struct BuiltIndex {
    server::home_index::HomeIndex index;
    server::home_index::StatsFacts facts;
};

BuiltIndex& built_index(db::Connection& conn) {
    static BuiltIndex* made = [&] {
        auto index = server::home_index::HomeIndex::build(conn, 1);
        auto facts = server::home_index::StatsFacts::build(conn, 1);
        if (!index || !facts) throw std::runtime_error("the bench index could not be built");
        return new BuiltIndex{std::move(*index), std::move(*facts)};
    }();
    return *made;
}

void empty_memos(const BuiltIndex& built) {
    {
        std::lock_guard lock(built.index.memo_mutex);
        built.index.memo.clear();
    }
    std::lock_guard lock(built.facts.memo_mutex);
    built.facts.memo.clear();
}

/// Argument 0: species cards, 1: timeline by day, 2: gear summary, 3: statistics; argument 1:
/// unscoped or scoped.
void BM_IndexAgainstSql(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    const float floor = server::home_cache::detector_threshold(b.state());
    auto conn = b.app().db.read_pool.lock();
    const BuiltIndex& built = built_index(conn.conn());
    const server::CardScope scope = bench_scope(state);
    const bool scoped = state.range(1) != 0;
    const collections::GearGroupMap none;
    const std::int64_t now = server::home_index::now_ms(conn.conn());
    namespace agg = server::home_index;
    auto index_path = [&]() -> std::optional<nlohmann::json> {
        empty_memos(built);
        switch (state.range(0)) {
        case 0:
            return agg::species_cards_value(built.index, scope, floor, none);
        case 1:
            return agg::timeline_value(built.index, scope, floor, std::nullopt, false, now);
        case 2:
            return agg::gear_summary_value(built.index, scope, false, floor, none);
        default:
            return scoped ? agg::catalog_stats_value(built.facts, "Catalog 1", floor)
                          : agg::stats_value(built.facts, floor);
        }
    };
    auto sql_path = [&]() -> Result<nlohmann::json> {
        switch (state.range(0)) {
        case 0:
            return server::species_cards_value(conn.conn(), scope, floor, none);
        case 1:
            return server::timeline_value(conn.conn(), scope, floor, std::nullopt,
                                          server::TimelineRes::day);
        case 2:
            return server::gear_summary_value(conn.conn(), scope, server::GearColumn::lens, floor,
                                              none);
        default:
            return scoped ? server::catalog_stats_value(conn.conn(), "Catalog 1", floor)
                          : server::stats_value(conn.conn(), floor);
        }
    };
    for (auto _ : state) {
        const auto [indexed, sql] = bench_bed::paired_median_seconds(
            5,
            [&] {
                auto body = index_path();
                if (!body) throw std::runtime_error("the index declined the bench scope");
                benchmark::DoNotOptimize(body);
            },
            [&] {
                auto body = sql_path();
                if (!body) throw std::runtime_error(body.error().message);
                benchmark::DoNotOptimize(body);
            });
        state.SetIterationTime(indexed);
        state.counters["index_p50_ms"] = indexed * 1e3;
        state.counters["sql_p50_ms"] = sql * 1e3;
        state.counters["ratio_to_sql"] = indexed / sql;
    }
}
BENCHMARK(BM_IndexAgainstSql)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"view", "scoped"})
    ->UseManualTime()
    ->Iterations(bench_bed::runs(1))
    ->Unit(benchmark::kMillisecond);

} // namespace
