// Species decision of one photo on a generated taxonomy of 10,000 species with range cells:
// 4 boxes of 5 classifier candidates each, resolved at a place and geo-ranked. Each photo brings
// species not decided before (the handle keeps what it read), and the same photo decided again
// shows the kept path. References in the same run: the statements one resolution ran per
// candidate, run bare on a plain connection, and a full-size decode of a 24 MP JPEG. The first
// photo's decision, which loads the handle's decision index, is reported on its own.
#include "bench/bench_size.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/inference/jpeg.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/decision/bench_taxonomy.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using decision_bench::kBoxes;
// Photos decided per iteration, beside one 24 MP decode.
constexpr int kPhotosPerIteration = 8;

struct Photo {
    std::vector<std::vector<std::pair<std::int64_t, float>>> boxes;
    std::vector<std::string> stored;
};

Photo make_photo(int number) {
    Photo photo;
    for (int b = 0; b < kBoxes; ++b) {
        auto pairs = decision_bench::box_candidates(number, b);
        auto stored = nlohmann::json::array();
        for (const auto& [catalog, score] : pairs)
            stored.push_back(
                {{"catalogId", catalog}, {"confidence", score}, {"commonName", "Bench bird"}});
        photo.boxes.push_back(std::move(pairs));
        photo.stored.push_back(stored.dump());
    }
    return photo;
}

std::string marks(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += i == 0 ? "?" : ",?";
    return out;
}

// The statements one resolution runs for candidates without splits or synonyms.
bool bare_resolution(db::Connection& conn, const std::vector<std::pair<std::int64_t, float>>& pairs,
                     const geo_prior::Place* place) {
    std::vector<db::Param> ids;
    for (const auto& [id, score] : pairs)
        ids.emplace_back(id);
    auto rows = conn.execute(
        "SELECT bioclip_catalog_id, id, scientific_name FROM nodes WHERE rank = 'species' AND "
        "bioclip_catalog_id IN (" +
            marks(ids.size()) + ")",
        ids);
    if (!rows) return false;
    std::vector<db::Param> nodes;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const auto node = *rows->get_int64(r, 1);
        nodes.emplace_back(node);
        if (!conn.execute("SELECT n.id, n.bioclip_catalog_id, n.scientific_name FROM taxon_splits "
                          "s JOIN nodes n ON "
                          "n.id = s.candidate_node_id WHERE s.legacy_node_id = ? ORDER BY "
                          "s.is_nominate DESC, "
                          "n.scientific_name",
                          {node}) ||
            !conn.execute(
                "SELECT s.change_type, s.confidence, s.node_id, n.scientific_name FROM "
                "taxon_synonyms s JOIN "
                "nodes n ON n.id = s.node_id WHERE lower(s.synonym_name) = lower(?) ORDER BY "
                "n.scientific_name",
                {*rows->get_text(r, 2)}))
            return false;
    }
    if (!conn.execute("SELECT DISTINCT node_id FROM (SELECT node_id, cell_key, n FROM "
                      "geo.geo_cells WHERE cell_key <> "
                      "32670) WHERE node_id IN (" +
                          marks(nodes.size()) + ")",
                      nodes) ||
        !conn.execute("SELECT id, kingdom, phylum, \"class\", \"order\", family, genus, "
                      "species_epithet FROM nodes WHERE "
                      "id IN (" +
                          marks(nodes.size()) + ")",
                      nodes))
        return false;
    if (!place) return true;
    const std::int64_t lat0 = static_cast<std::int64_t>(std::floor(place->lat()));
    const std::int64_t lon0 = static_cast<std::int64_t>(std::floor(place->lon()));
    std::vector<db::Param> params{lat0, 1, lon0, lon0, 1, place->lat(), place->lat(), place->lon()};
    params.insert(params.end(), nodes.begin(), nodes.end());
    return static_cast<bool>(conn.execute(
        "SELECT node_id, max(CASE WHEN abs(geo.geo_cell_lat(cell_key) - ?) <= ? AND "
        "least(abs(geo.geo_cell_lon(cell_key) - ?), 360 - abs(geo.geo_cell_lon(cell_key) - ?)) <= "
        "? THEN 1 ELSE 0 "
        "END) AS in_hood, min(6371.0 * acos(least(1.0, greatest(-1.0, sin(radians(?)) * "
        "sin(radians(geo.geo_cell_lat(cell_key) + 0.5)) + cos(radians(?)) * "
        "cos(radians(geo.geo_cell_lat(cell_key) "
        "+ 0.5)) * cos(radians(geo.geo_cell_lon(cell_key) + 0.5 - ?)))))) AS km FROM (SELECT "
        "node_id, cell_key, n "
        "FROM geo.geo_cells WHERE cell_key <> 32670) WHERE node_id IN (" +
            marks(nodes.size()) + ") GROUP BY node_id",
        params));
}

// The decision of one photo as the geographic pass runs it: each box resolved at the place,
// then geo-ranked. False when a call fails.
bool decide(const taxonomy::TaxonomyDb& handle, const Photo& photo, const geo_prior::Place& place) {
    for (int b = 0; b < kBoxes; ++b) {
        auto ranked = handle.resolve_candidates_for(photo.boxes[b], place, std::nullopt);
        auto stored = handle.geo_ranked_candidates_json(photo.stored[b], place, std::nullopt);
        if (!ranked || !stored) return false;
        benchmark::DoNotOptimize(ranked);
        benchmark::DoNotOptimize(stored);
    }
    return true;
}

void BM_SpeciesDecisionPhoto(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("wrenlo-bench-decision-" + std::to_string(::getpid()));
    testing_support::TaxonomyFixtureOptions options;
    decision_bench::add_bench_species(options);
    if (auto files = testing_support::write_taxonomy_fixture(dir, options); !files) {
        state.SkipWithError(files.error().message.c_str());
        return;
    }
    std::fflush(stderr);
    auto handle = taxonomy::TaxonomyDb::open(dir / "taxonomy.duckdb");
    auto database = db::Database::open(dir / "taxonomy.duckdb", db::OpenOptions{.read_only = true});
    Result<db::Connection> bare = fail(Errc::unavailable, "no database");
    if (database) bare = db::Connection::connect(*database);
    if (!handle || !bare ||
        !bare->exec("ATTACH '" + (dir / "geo.duckdb").string() + "' AS geo (READ_ONLY)")) {
        state.SkipWithError("cannot open the generated taxonomy");
        return;
    }
    const auto place = *geo_prior::Place::make(48.85, 2.35);
    const auto jpeg = fixtures::jpeg(6000, 4000, std::nullopt, 90, 12);
    const Photo first = make_photo(0);
    // The first decision also loads what the handle keeps for every later one.
    const auto first_start = Clock::now();
    if (!decide(*handle, first, place)) {
        state.SkipWithError("resolution failed");
        return;
    }
    const double first_s = std::chrono::duration<double>(Clock::now() - first_start).count();

    int next = 1;
    double fresh_s = 0, kept_s = 0, bare_s = 0, decode_s = 0;
    for (auto _ : state) {
        std::vector<Photo> photos;
        for (int p = 0; p < kPhotosPerIteration; ++p)
            photos.push_back(make_photo(next++));
        const auto t0 = Clock::now();
        for (const auto& photo : photos)
            if (!decide(*handle, photo, place)) {
                state.SkipWithError("resolution failed");
                return;
            }
        const auto t1 = Clock::now();
        for (int p = 0; p < kPhotosPerIteration; ++p)
            if (!decide(*handle, first, place)) {
                state.SkipWithError("resolution failed");
                return;
            }
        const auto t2 = Clock::now();
        for (const auto& photo : photos)
            for (int b = 0; b < kBoxes; ++b) {
                // resolve_candidates_for at the place, then the two resolutions of the geo ranking.
                if (!bare_resolution(*bare, photo.boxes[b], &place) ||
                    !bare_resolution(*bare, photo.boxes[b], &place) ||
                    !bare_resolution(*bare, photo.boxes[b], nullptr)) {
                    state.SkipWithError("bare statements failed");
                    return;
                }
            }
        const auto t3 = Clock::now();
        auto decoded = inference::decode_jpeg_bytes(jpeg);
        const auto t4 = Clock::now();
        if (!decoded) {
            state.SkipWithError("24 MP decode failed");
            return;
        }
        benchmark::DoNotOptimize(decoded);
        const double photo_s = std::chrono::duration<double>(t1 - t0).count() / kPhotosPerIteration;
        fresh_s += photo_s;
        kept_s += std::chrono::duration<double>(t2 - t1).count() / kPhotosPerIteration;
        bare_s += std::chrono::duration<double>(t3 - t2).count() / kPhotosPerIteration;
        decode_s += std::chrono::duration<double>(t4 - t3).count();
        state.SetIterationTime(photo_s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_photo_ms"] = first_s * 1e3;
    state.counters["photo_ms"] = fresh_s / n * 1e3;
    state.counters["kept_photo_ms"] = kept_s / n * 1e3;
    state.counters["bare_ms"] = bare_s / n * 1e3;
    state.counters["decode_24mp_ms"] = decode_s / n * 1e3;
    state.counters["ratio_to_bare"] = bare_s > 0 ? fresh_s / bare_s : 0;
    state.counters["ratio_to_decode"] = decode_s > 0 ? fresh_s / decode_s : 0;
    state.counters["kept_ratio_to_decode"] = decode_s > 0 ? kept_s / decode_s : 0;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

// A fixed count: the bare statements of each iteration take seconds, and a quick decision would
// make a minimum time run for many of them.
BENCHMARK(BM_SpeciesDecisionPhoto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(6));
