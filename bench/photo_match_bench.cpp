// POST "/v1/photos/match" with 100 candidates through the real loopback server over a generated
// library of 100,000 photos, against the same bound search statements run bare on one read
// connection in the same run; reports both medians and their ratio (the cost of grading, render
// signatures, JSON and HTTP).
#include "bench/bench_size.hpp"
#include "bench/route_vs_bare.hpp"
#include "bench/state_bed.hpp"
#include "core/havrel_link/match.hpp"
#include "desktop/v1/photo_match.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// Generates a library whose rows follow from a running number, then builds candidates from the
// same formulas, so each candidate points at a row that exists. One JSON list feeds both sides: it
// is the body of the posted request, and it is parsed into the candidates whose searches run bare.
// The shared helper receives the start step, the request and the bare pass, and does the
// comparison.
const int kPhotos = bench_bed::sized<int>(100'000);
constexpr int kCandidates = 100;
// Stored as the library's install_id and also sent in the own-id candidates, so both name the same
// install.
constexpr const char* kInstall = "0a1b2c3d-4e5f-4789-abcd-ef0123456789";

// The upper bound of range is exclusive, hence the + 1: ids run from 1 to kPhotos. The signatures
// step by 7, so photos 1, 8, 15 and so on have one.
const std::vector<std::string> kFill = {
    std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('install_id', '") + kInstall +
        "')",
    "INSERT INTO catalogs (name, path, kind) VALUES ('Bench', '/cats/Bench.lrcat', 'lightroom')",
    "INSERT INTO images (id, lr_id, catalog, lr_path, file_size, file_mtime, captured_at, "
    "master_w, master_h, rev) SELECT i, 'p:' || i, 'Bench', '/photos/' || (i % 500) || '/IMG_' || "
    "i || '.JPG', 1000 + i, 1700000000 + i, TIMESTAMP '2024-01-01 00:00:00' + to_seconds(i), "
    "6000, 4000, i % 3 FROM range(1, " + std::to_string(kPhotos + 1) + ") t(i)",
    "INSERT INTO image_render_sigs (lr_id, kind, sig) SELECT 'p:' || i, 'host', 'sig' || i FROM "
    "range(1, " + std::to_string(kPhotos + 1) + ", 7) t(i)",
};

// A quarter each: this library's own ids, a Lightroom host id, a path, a file name with its
// capture instant.
nlohmann::json candidates_json(const std::string& install) {
    nlohmann::json out = nlohmann::json::array();
    for (int k = 0; k < kCandidates; ++k) {
        // Spreads the candidates evenly over the library: with 100,000 photos the step is 1000, so
        // k = 0 gives photo 1 and k = 99 gives photo 99,001. Fewer photos than candidates would
        // make the step 0 and every candidate photo 1.
        const int i = 1 + k * (kPhotos / kCandidates);
        const std::string id = "p:" + std::to_string(i);
        const std::string name = "IMG_" + std::to_string(i) + ".JPG";
        nlohmann::json c = {{"ref", "r" + std::to_string(k)}};
        switch (k % 4) {
        case 0: c["wrenlo"] = {{"photo_id", id}, {"install_id", install}}; break;
        case 1:
            c["host"] = {{"kind", "lightroom"}, {"external_id", id},
                         {"catalog_path", "/cats/Bench.lrcat"}};
            break;
        case 2:
            // Must repeat the fill's formulas. For k = 2, i is 2001, which gives
            // /photos/1/IMG_2001.JPG, size 3001 and mtime 1700002001.
            c["paths"] = {"/photos/" + std::to_string(i % 500) + "/" + name};
            c["file"] = {{"size", 1000 + i}, {"mtime", 1700000000 + i}};
            break;
        default: c["file"] = {{"name", name}}; break;
        }
        out.push_back(std::move(c));
    }
    return out;
}

void BM_PhotoMatchRouteVsBareSearches(benchmark::State& state) {
    const nlohmann::json list = candidates_json(kInstall);
    const std::string body = nlohmann::json{{"candidates", list}}.dump();
    std::vector<havrel_link::MatchCandidate> candidates;
    for (const auto& item : list)
        if (auto candidate = havrel_link::match_candidate_from_json(item))
            candidates.push_back(std::move(*candidate));
    // Serving begins only if the filled state started, because && stops at the first failure.
    auto start = [](bench_bed::StateBed& bed) {
        return bed.start("wrenlo-photo-match-bench", kFill) && bed.serve();
    };
    bench_bed::route_against_bare(
        state, start, {"POST", "/v1/photos/match", body}, "searches",
        [&](server::AppState& app) {
            // One reader is held for the whole pass, so the pool is locked once and not per
            // search. The first failed statement ends the pass with false.
            auto reader = app.db.read_pool.lock();
            for (const auto& candidate : candidates)
                for (const auto& search : server::match_searches(candidate)) {
                    auto rows = reader->execute(search.sql, search.params);
                    if (!rows) return false;
                    // Keeps the compiler from treating the unused rows as dead work.
                    benchmark::DoNotOptimize(rows);
                }
            return true;
        });
}
BENCHMARK(BM_PhotoMatchRouteVsBareSearches)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(10));

} // namespace
