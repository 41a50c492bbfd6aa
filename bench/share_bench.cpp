// The share views over a generated library of 100,000 photos and 160,000 detections:
// `share::top_shareable` (whole library, limit 12) against its bare statement read through
// `db::scan_all_values`, and `card_facts_value` for 120 photos against its three statements run
// bare, each in the same run on the same connection (medians of 5). Counters give both medians
// and their ratio.
#include "bench/state_bed.hpp"
#include "core/db/reference_scan.hpp"
#include "core/share/top_shareable.hpp"
#include "core/species_current/species_current.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/share/card_facts.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t PHOTOS = 100'000;
constexpr std::size_t DETECTIONS = 160'000;
constexpr int RUNS = 5;

bench_bed::StateBed& bed() {
    static bench_bed::StateBed* made = [] {
        auto* b = new bench_bed::StateBed;
        if (!b->start("wrenlo-share-bench")) throw std::runtime_error("no state bed");
        auto writer = b->app().db.writer.lock();
        testing_support::generate_library(writer.conn(), PHOTOS, DETECTIONS);
        species_current::install(species_current::CurrentMap::load(writer.conn()));
        return b;
    }();
    return *made;
}

template <class Work> double median_seconds(int runs, const Work& work) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int k = 0; k < runs; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void scan_or_throw(db::Connection& conn, const std::string& sql,
                   const std::vector<db::Param>& binds) {
    auto scanned = db::scan_all_values(conn, sql, binds);
    if (!scanned) throw std::runtime_error(scanned.error().message);
    benchmark::DoNotOptimize(scanned->checksum);
}

void BM_TopShareable(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    auto conn = b.app().db.read_pool.lock();
    const std::string bare_sql = share::share_statement(false);
    for (auto _ : state) {
        const double view = median_seconds(RUNS, [&] {
            auto shots = share::top_shareable(conn.conn(), std::nullopt, 12);
            if (!shots || shots->size() != 12) throw std::runtime_error("top_shareable");
            benchmark::DoNotOptimize(shots);
        });
        const double bare = median_seconds(RUNS, [&] { scan_or_throw(conn.conn(), bare_sql, {}); });
        state.SetIterationTime(view);
        state.counters["view_p50_ms"] = view * 1e3;
        state.counters["bare_p50_ms"] = bare * 1e3;
        state.counters["ratio_to_bare"] = view / bare;
    }
}
BENCHMARK(BM_TopShareable)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CardFacts(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    auto conn = b.app().db.read_pool.lock();
    const float floor = server::home_cache::detector_threshold(b.state());
    // 120 photos spread over the library, no species asked: each takes its largest box.
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < server::CARD_FACTS_MAX_IDS; ++k)
        ids.push_back("gen-" + std::to_string(k * 811));
    std::vector<db::Param> id_binds(ids.begin(), ids.end());
    id_binds.emplace_back(static_cast<double>(floor));
    // The species the view asks about: those of the photos' detections (a superset of the
    // chosen ones, so the bare reference does at least the view's work).
    const auto plain = server::card_facts_sql(ids.size(), 0);
    auto rows = conn->execute(plain.detections, id_binds);
    if (!rows) throw std::runtime_error(rows.error().message);
    std::set<std::string> keys;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto key = rows->get_text(r, 1)) keys.insert(*key);
    const auto sql = server::card_facts_sql(ids.size(), keys.size());
    std::vector<db::Param> key_binds{static_cast<double>(floor)};
    key_binds.insert(key_binds.end(), keys.begin(), keys.end());
    for (auto _ : state) {
        std::size_t entries = 0;
        const double view = median_seconds(RUNS, [&] {
            auto facts = server::card_facts_value(conn.conn(), ids, {}, floor);
            if (!facts) throw std::runtime_error(facts.error().message);
            entries = (*facts)["facts"].size();
            benchmark::DoNotOptimize(facts);
        });
        const double bare = median_seconds(RUNS, [&] {
            scan_or_throw(conn.conn(), sql.detections, id_binds);
            scan_or_throw(conn.conn(), sql.species, key_binds);
            scan_or_throw(conn.conn(), sql.countries, {static_cast<double>(floor)});
        });
        state.SetIterationTime(view);
        state.counters["entries"] = static_cast<double>(entries);
        state.counters["species"] = static_cast<double>(keys.size());
        state.counters["view_p50_ms"] = view * 1e3;
        state.counters["bare_p50_ms"] = bare * 1e3;
        state.counters["ratio_to_bare"] = view / bare;
    }
}
BENCHMARK(BM_CardFacts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
