// The share views over a generated library of 100,000 photos and 160,000 detections:
// `share::top_shareable` (whole library, limit 12), `share::travel_stats` (with the state's
// country index) and `share::recap_stats` of all years, each against its bare statement read
// through `db::scan_all_values`, and `card_facts_value` for 120 photos against its three
// statements run bare, each in the same run on the same connection (medians of 7, taken in
// turns). Counters give both medians and their ratio. The cut-out and image-export routes are
// timed against their bare mask and display steps on one stored photo.
#include "bench/bench_size.hpp"
#include "bench/library_bed.hpp"
#include "bench/route_vs_bare.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/db/reference_scan.hpp"
#include "core/share/recap_stats.hpp"
#include "core/share/top_shareable.hpp"
#include "core/share/travel_stats.hpp"
#include "core/subject_mask/subject_mask.hpp"
#include "core/tests/subject_mask/analysis_models.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/share/card_facts.hpp"
#include "desktop/share/share_subject.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// Compares library views and two image routes with the plain work underneath them. The view
// benchmarks share one generated library, hold one read connection for their whole run and give
// `paired_median_seconds` two callables, the view and its bare SQL; `report` turns the two medians
// into the manual iteration time and the counters. The route benchmarks instead pass
// `route_against_bare` a setup callable, a request and a bare step, and it starts a separate bed
// for each. The two sides of a pair must get the same inputs, or their ratio says nothing.
const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);
constexpr int RUNS = 7;

bench_bed::StateBed& bed() {
    return bench_bed::library_bed("wrenlo-share-bench", PHOTOS, DETECTIONS);
}

// Reads the statement's whole result and hands its checksum to the optimizer barrier, so the read
// counts as used. An error is thrown, so a failed statement can't pass as a very fast reference.
void scan_or_throw(db::Connection& conn, const std::string& sql,
                   const std::vector<db::Param>& binds) {
    auto scanned = db::scan_all_values(conn, sql, binds);
    if (!scanned) throw std::runtime_error(scanned.error().message);
    benchmark::DoNotOptimize(scanned->checksum);
}

/// The view's median as the iteration time, and both medians with their ratio as counters.
void report(benchmark::State& state, double view, double bare) {
    // Manual time is given in seconds, while the counters are in milliseconds: a view of 0.012 s
    // against 0.010 s bare reports 12, 10 and a ratio of 1.2.
    state.SetIterationTime(view);
    state.counters["view_p50_ms"] = view * 1e3;
    state.counters["bare_p50_ms"] = bare * 1e3;
    state.counters["ratio_to_bare"] = view / bare;
}

void BM_TopShareable(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    // Held until the benchmark returns, so taking a connection from the pool is part of neither
    // side's time.
    auto conn = b.app().db.read_pool.lock();
    const std::string bare_sql = share::share_statement(false);
    for (auto _ : state) {
        const auto [view, bare] = bench_bed::paired_median_seconds(
            RUNS,
            [&] {
                auto shots = share::top_shareable(conn.conn(), std::nullopt, 12);
                // The library must yield the full 12 shots; a shorter list would mean less work
                // for the view and is treated as a failure.
                if (!shots || shots->size() != 12) throw std::runtime_error("top_shareable");
                benchmark::DoNotOptimize(shots);
            },
            [&] { scan_or_throw(conn.conn(), bare_sql, {}); });
        report(state, view, bare);
    }
}
BENCHMARK(BM_TopShareable)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

void BM_TravelStats(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    auto conn = b.app().db.read_pool.lock();
    // Read once, before the timing. The view takes this value and the bare statement binds it, so
    // both filter with the same threshold.
    const float floor = server::home_cache::detector_threshold(b.state());
    const geo::GeoIndex* countries = b.app().geo_index.get();
    const std::string bare_sql = share::travel_statement(false);
    for (auto _ : state) {
        std::size_t places = 0;
        const auto [view, bare] = bench_bed::paired_median_seconds(
            RUNS,
            [&] {
                auto stats = share::travel_stats(conn.conn(), countries, floor, std::nullopt);
                // Two checks in one: the outer value is empty on an error, the inner one when
                // there are no statistics to give. Either would leave nothing worth timing.
                if (!stats || !*stats) throw std::runtime_error("travel_stats");
                places = (*stats)->places.size();
                benchmark::DoNotOptimize(stats);
            },
            [&] { scan_or_throw(conn.conn(), bare_sql, {static_cast<double>(floor)}); });
        state.counters["places"] = static_cast<double>(places);
        report(state, view, bare);
    }
}
BENCHMARK(BM_TravelStats)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

void BM_RecapAll(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    auto conn = b.app().db.read_pool.lock();
    const std::string bare_sql = share::recap_statement(false);
    for (auto _ : state) {
        std::size_t captures = 0;
        const auto [view, bare] = bench_bed::paired_median_seconds(
            RUNS,
            [&] {
                auto recap = share::recap_stats(conn.conn(), std::nullopt);
                if (!recap || !*recap) throw std::runtime_error("recap_stats");
                captures = (*recap)->captures;
                benchmark::DoNotOptimize(recap);
            },
            [&] { scan_or_throw(conn.conn(), bare_sql, {}); });
        state.counters["captures"] = static_cast<double>(captures);
        report(state, view, bare);
    }
}
BENCHMARK(BM_RecapAll)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

void BM_CardFacts(benchmark::State& state) {
    bench_bed::StateBed& b = bed();
    auto conn = b.app().db.read_pool.lock();
    const float floor = server::home_cache::detector_threshold(b.state());
    // 120 photos spread over the library, no species asked: each takes its largest box.
    std::vector<std::string> ids;
    // The step of 811 spreads the ids: with 120 of them the last is "gen-96509" (119 x 811), still
    // below the full library's 100,000 photos.
    for (std::size_t k = 0; k < server::CARD_FACTS_MAX_IDS; ++k)
        ids.push_back("gen-" + std::to_string(k * 811));
    // The order of the binds must follow the placeholders. The detections statement takes the ids
    // first and the threshold last, so 120 ids make 121 binds.
    std::vector<db::Param> id_binds(ids.begin(), ids.end());
    id_binds.emplace_back(static_cast<double>(floor));
    // The species the view asks about: those of the photos' detections (a superset of the
    // chosen ones, so the bare reference does at least the view's work).
    const auto plain = server::card_facts_sql(ids.size(), 0);
    auto rows = conn->execute(plain.detections, id_binds);
    if (!rows) throw std::runtime_error(rows.error().message);
    // The set drops repeated species and the loop passes over null keys, so its size is the number
    // of distinct keys. The species statement below is built for exactly that number.
    std::set<std::string> keys;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto key = rows->get_text(r, 1)) keys.insert(*key);
    const auto sql = server::card_facts_sql(ids.size(), keys.size());
    // Here the threshold comes first and the keys follow, the reverse of `id_binds`; 30 species
    // make 31 binds.
    std::vector<db::Param> key_binds{static_cast<double>(floor)};
    key_binds.insert(key_binds.end(), keys.begin(), keys.end());
    for (auto _ : state) {
        std::size_t entries = 0;
        const auto [view, bare] = bench_bed::paired_median_seconds(
            RUNS,
            [&] {
                auto facts = server::card_facts_value(conn.conn(), ids, {}, floor);
                if (!facts) throw std::runtime_error(facts.error().message);
                entries = (*facts)["facts"].size();
                benchmark::DoNotOptimize(facts);
            },
            [&] {
                scan_or_throw(conn.conn(), sql.detections, id_binds);
                scan_or_throw(conn.conn(), sql.species, key_binds);
                scan_or_throw(conn.conn(), sql.countries, {static_cast<double>(floor)});
            });
        state.counters["entries"] = static_cast<double>(entries);
        state.counters["species"] = static_cast<double>(keys.size());
        report(state, view, bare);
    }
}
BENCHMARK(BM_CardFacts)->UseManualTime()->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

} // namespace

// GET "/subject-mask/{lr_id}" on a 4000 x 3000 display file with the stand-in mask model,
// against `SubjectMasker::matte` alone on the crop the route hands it; and GET
// "/export-image/{lr_id}?edge=2048" of a 4000 x 3000 photo file against
// `build_local_display_staged` alone. Both through the loopback server, medians of their runs.
namespace {

constexpr std::uint32_t STORED_W = 4000, STORED_H = 3000;

std::vector<std::uint8_t> stored_photo() {
    return bench_bed::red_photo_jpeg(7, STORED_W, STORED_H, 90, 25);
}

void BM_SubjectMaskRouteVsMatte(benchmark::State& state) {
    testing_support::TempDir models;
    const auto model = analysis_test::make_model(models, "mask");
    if (model.empty()) {
        state.SkipWithError("the stand-in mask model could not be generated");
        return;
    }
    auto loaded = subject_mask::SubjectMasker::load(model, false, 1);
    if (!loaded) {
        state.SkipWithError(loaded.error().message.c_str());
        return;
    }
    // One masker serves both sides: the global hands it to the server and the bare lambda calls it
    // directly, so the model is loaded once and outside the timing.
    auto masker = std::make_shared<subject_mask::SubjectMasker>(std::move(*loaded));
    server::OWN_MASKER.set(masker);

    const std::vector<std::uint8_t> photo = stored_photo();
    // The crop the route computes, made once here for the bare step.
    const auto working = server::working_image(photo);
    if (!working) {
        state.SkipWithError("the bench photo does not decode");
        return;
    }
    const auto& image = *working;
    // These fractions must equal the detection row inserted during setup, or the bare step would
    // mask a different crop from the route's. On the stored photo the box measures 0.35 x 4000 =
    // 1400 by 0.4 x 3000 = 1200 pixels, but the region is computed from the working image's own
    // width and height.
    const server::BoxFraction box{0.3f, 0.25f, 0.35f, 0.4f};
    const auto roi =
        server::subject_roi(std::span(&box, 1), image.width, image.height);
    const auto crop = server::crop_rgb(image, roi);

    bench_bed::route_against_bare(
        state,
        [&](bench_bed::StateBed& bed) {
            // Silences stderr from here on; nothing in this file points it back, so later
            // benchmarks in the process are silent there too.
            std::freopen("/dev/null", "w", stderr);
            // The statements depend on their order, since the detection takes its image id from
            // the row inserted before it. The id 'cut-out' must also match the thumbnail path and
            // the request target.
            if (!bed.start("wrenlo-share-mask-bench",
                           {"INSERT INTO images (lr_id) VALUES ('cut-out')",
                            "INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h) "
                            "SELECT id, 0.3, 0.25, 0.35, 0.4 FROM images"}))
                return false;
            // The display file is stored before the server starts, so the first request already
            // finds it. If the write fails, `serve` isn't called and the benchmark is skipped.
            const auto written = server::write_thumb_file(
                server::thumb_path_for(bed.app().thumbs_dir, "cut-out", true),
                std::string(photo.begin(), photo.end()));
            return written.has_value() && bed.serve();
        },
        {"GET", "/subject-mask/cut-out", ""}, "matte",
        [&](server::AppState&) {
            auto matte = masker->matte(crop, roi.width, roi.height);
            benchmark::DoNotOptimize(matte);
            return matte.has_value();
        });
    // Takes the masker out of the global once the comparison has returned, so later benchmarks
    // don't inherit it.
    server::OWN_MASKER.set(nullptr);
}
BENCHMARK(BM_SubjectMaskRouteVsMatte)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(15));

void BM_ExportImageRouteVsBuilder(benchmark::State& state) {
    testing_support::TempDir dir;
    const auto photo = dir / "photo.jpg";
    bench_bed::write_bytes(photo, stored_photo());
    // Only the first source, the photo's path, is filled in. The same path goes into the image row
    // below, so route and builder start from the same file.
    const server::DisplaySources sources{photo.string(), {}, {}, {}};
    bench_bed::route_against_bare(
        state,
        [&](bench_bed::StateBed& bed) {
            std::freopen("/dev/null", "w", stderr);
            return bed.start("wrenlo-share-export-bench",
                             {"INSERT INTO images (lr_id, lr_path) VALUES ('export', '" +
                              photo.string() + "')"}) &&
                   bed.serve();
        },
        {"GET", "/export-image/export?edge=2048", ""}, "builder",
        [&](server::AppState&) {
            const auto built =
                server::build_local_display_staged(sources, "export", 2048, dir / "out", nullptr);
            // The builder's success test: the 4000 x 3000 photo scaled to the requested edge is
            // 2048 x 1536, so any other long edge means the expected image wasn't built. The 2048
            // here, in the call and in the request target must stay equal.
            return built.long_edge == 2048u;
        });
}
BENCHMARK(BM_ExportImageRouteVsBuilder)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(15));

} // namespace
