// Species decision of one photo on a generated taxonomy of 10,000 species with range cells:
// 4 boxes of 5 classifier candidates each, resolved at a place and geo-ranked, against the same
// statements run bare on a plain connection in the same run.
#include "core/db/duckdb_connection.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"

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
constexpr int kBoxes = 4;
constexpr int kCandidates = 5;
constexpr std::int64_t kFirstNode = 100000;
constexpr std::int64_t kFirstCatalog = 200000;

// 10,000 species in 1,000 genera; each has 20 cells spread over the globe by its id.
const char* kSpecies =
    "INSERT INTO nodes SELECT 100000 + i, 'species', 'Benchgenus' || (i // 10) || ' species' || i, NULL, 'accepted', "
    "NULL, 'Animalia', 'Chordata', 'Aves', 'Passeriformes', 'Benchidae' || (i // 100), 'Benchgenus' || (i // 10), "
    "'species' || i, false, NULL, NULL, 200000 + i FROM range(10000) t(i)";
const char* kCells =
    "INSERT INTO geo_cells SELECT 100000 + i, ((i * 7 + j) % 170 + 5) * 361 + ((i * 13 + j * 3) % 350 + 5), 1 + j "
    "FROM range(10000) t(i), range(20) u(j)";

struct Photo {
    std::vector<std::vector<std::pair<std::int64_t, float>>> boxes;
    std::vector<std::string> stored;
};

Photo make_photo() {
    Photo photo;
    for (int b = 0; b < kBoxes; ++b) {
        std::vector<std::pair<std::int64_t, float>> pairs;
        auto stored = nlohmann::json::array();
        for (int c = 0; c < kCandidates; ++c) {
            const std::int64_t catalog = kFirstCatalog + 137 * b + 1931 * c;
            const float score = 0.4f / static_cast<float>(c + 1);
            pairs.emplace_back(catalog, score);
            stored.push_back({{"catalogId", catalog}, {"confidence", score}, {"commonName", "Bench bird"}});
        }
        photo.boxes.push_back(std::move(pairs));
        photo.stored.push_back(stored.dump());
    }
    return photo;
}

std::string marks(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
    return out;
}

// The statements one resolution runs for candidates without splits or synonyms.
bool bare_resolution(db::Connection& conn, const std::vector<std::pair<std::int64_t, float>>& pairs,
                     const geo_prior::Place* place) {
    std::vector<db::Param> ids;
    for (const auto& [id, score] : pairs) ids.emplace_back(id);
    auto rows = conn.execute("SELECT bioclip_catalog_id, id, scientific_name FROM nodes WHERE rank = 'species' AND "
                             "bioclip_catalog_id IN (" + marks(ids.size()) + ")",
                             ids);
    if (!rows) return false;
    std::vector<db::Param> nodes;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const auto node = *rows->get_int64(r, 1);
        nodes.emplace_back(node);
        if (!conn.execute("SELECT n.id, n.bioclip_catalog_id, n.scientific_name FROM taxon_splits s JOIN nodes n ON "
                          "n.id = s.candidate_node_id WHERE s.legacy_node_id = ? ORDER BY s.is_nominate DESC, "
                          "n.scientific_name",
                          {node}) ||
            !conn.execute("SELECT s.change_type, s.confidence, s.node_id, n.scientific_name FROM taxon_synonyms s JOIN "
                          "nodes n ON n.id = s.node_id WHERE lower(s.synonym_name) = lower(?) ORDER BY "
                          "n.scientific_name",
                          {*rows->get_text(r, 2)}))
            return false;
    }
    if (!conn.execute("SELECT DISTINCT node_id FROM (SELECT node_id, cell_key, n FROM geo.geo_cells WHERE cell_key <> "
                      "32670) WHERE node_id IN (" + marks(nodes.size()) + ")",
                      nodes) ||
        !conn.execute("SELECT id, kingdom, phylum, \"class\", \"order\", family, genus, species_epithet FROM nodes WHERE "
                      "id IN (" + marks(nodes.size()) + ")",
                      nodes))
        return false;
    if (!place) return true;
    const std::int64_t lat0 = static_cast<std::int64_t>(std::floor(place->lat()));
    const std::int64_t lon0 = static_cast<std::int64_t>(std::floor(place->lon()));
    std::vector<db::Param> params{lat0, 1, lon0, lon0, 1, place->lat(), place->lat(), place->lon()};
    params.insert(params.end(), nodes.begin(), nodes.end());
    return static_cast<bool>(conn.execute(
        "SELECT node_id, max(CASE WHEN abs(geo.geo_cell_lat(cell_key) - ?) <= ? AND "
        "least(abs(geo.geo_cell_lon(cell_key) - ?), 360 - abs(geo.geo_cell_lon(cell_key) - ?)) <= ? THEN 1 ELSE 0 "
        "END) AS in_hood, min(6371.0 * acos(least(1.0, greatest(-1.0, sin(radians(?)) * "
        "sin(radians(geo.geo_cell_lat(cell_key) + 0.5)) + cos(radians(?)) * cos(radians(geo.geo_cell_lat(cell_key) "
        "+ 0.5)) * cos(radians(geo.geo_cell_lon(cell_key) + 0.5 - ?)))))) AS km FROM (SELECT node_id, cell_key, n "
        "FROM geo.geo_cells WHERE cell_key <> 32670) WHERE node_id IN (" + marks(nodes.size()) + ") GROUP BY node_id",
        params));
}

void BM_SpeciesDecisionPhoto(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("wrenlo-bench-decision-" + std::to_string(::getpid()));
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql = {kSpecies};
    options.extra_geo_sql = {kCells};
    if (auto files = testing_support::write_taxonomy_fixture(dir, options); !files) {
        state.SkipWithError(files.error().message.c_str());
        return;
    }
    std::fflush(stderr);
    auto handle = taxonomy::TaxonomyDb::open(dir / "taxonomy.duckdb");
    auto database = db::Database::open(dir / "taxonomy.duckdb", db::OpenOptions{.read_only = true});
    Result<db::Connection> bare = fail(Errc::unavailable, "no database");
    if (database) bare = db::Connection::connect(*database);
    if (!handle || !bare || !bare->exec("ATTACH '" + (dir / "geo.duckdb").string() + "' AS geo (READ_ONLY)")) {
        state.SkipWithError("cannot open the generated taxonomy");
        return;
    }
    const Photo photo = make_photo();
    const auto place = *geo_prior::Place::make(48.85, 2.35);

    double handle_s = 0, bare_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int b = 0; b < kBoxes; ++b) {
            auto ranked = handle->resolve_candidates_for(photo.boxes[b], place, std::nullopt);
            auto stored = handle->geo_ranked_candidates_json(photo.stored[b], place, std::nullopt);
            if (!ranked || !stored) {
                state.SkipWithError("resolution failed");
                return;
            }
            benchmark::DoNotOptimize(ranked);
            benchmark::DoNotOptimize(stored);
        }
        const auto t1 = Clock::now();
        for (int b = 0; b < kBoxes; ++b) {
            // resolve_candidates_for at the place, then the two resolutions of the geo ranking.
            if (!bare_resolution(*bare, photo.boxes[b], &place) || !bare_resolution(*bare, photo.boxes[b], &place) ||
                !bare_resolution(*bare, photo.boxes[b], nullptr)) {
                state.SkipWithError("bare statements failed");
                return;
            }
        }
        const auto t2 = Clock::now();
        const double photo_s = std::chrono::duration<double>(t1 - t0).count();
        handle_s += photo_s;
        bare_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(photo_s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["photo_ms"] = handle_s / n * 1e3;
    state.counters["bare_ms"] = bare_s / n * 1e3;
    state.counters["ratio_to_bare"] = bare_s > 0 ? handle_s / bare_s : 0;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_SpeciesDecisionPhoto)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
