// Species engine costs: encoder plus index search per crop through the engine, and the vector
// index's queries per second and recall@5 against exact brute force on 10,000 vectors of 1024.
#include "bench/bench_size.hpp"
#include "core/bioclip/engine.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/usearch_fixture.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

namespace {

// The smoke run's index is small enough to build in a moment (its recall is not a figure).
const std::size_t kVectors = bench_bed::sized<std::size_t>(10000, 100);
// The smoke run uses 10 queries: a hundredth of 200 would be 2, below the least count of `sized`.
const std::size_t kQueries = bench_bed::sized<std::size_t>(200);
constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1067;

// `ok` turns true only after the last step, so a caller must test it before using the vectors or
// the files; on a failure the fixture comes back partly filled.
struct Fixture {
    std::filesystem::path dir;
    std::vector<std::vector<float>> vectors;
    std::vector<std::vector<float>> queries;
    bool ok = false;
};

// Stand-in encoder, a 10,000-row catalog and its index, generated once (never committed).
const Fixture &fixture() {
    // The first benchmark to call this pays for the generation, before its timing loop; the others
    // get the same object. The fixed seeds give the same vectors and queries on each run.
    static const Fixture f = [] {
        Fixture f;
        f.dir = std::filesystem::temp_directory_path() / "wrenlo-bioclip-bench";
        std::filesystem::create_directories(f.dir);
        const std::string command =
            testing_support::python() + " " +
            (testing_support::source_dir() / "core/tests/tools/onnx_models.py").string() +
            " bioclip_encoder " + (f.dir / "encoder.onnx").string() + " > /dev/null";
        if (std::system(command.c_str()) != 0) return f;
        f.vectors = usearch_fixture::random_unit_vectors(kVectors, 17);
        // The recall count compares the keys found with positions in `vectors`, so the key of each
        // vector must be its position.
        if (!usearch_fixture::write_index(f.dir / "species.usearch", f.vectors)) return f;
        std::ofstream catalog(f.dir / "catalog.json");
        catalog << "[";
        // One row per vector, in the same order. Row 0 has no comma before it; row 1 ends in
        // "Genus","s1"],null] and so differs from the others only in its species name.
        for (std::size_t i = 0; i < kVectors; ++i)
            catalog << (i ? "," : "") << R"([["Animalia","Chordata","Aves","O","F","Genus","s)" << i
                    << R"("],null])";
        catalog << "]";
        catalog.close();
        // Queries near stored vectors (a crop resembles some reference), as in real use.
        std::mt19937 rng(23);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        for (std::size_t q = 0; q < kQueries; ++q) {
            // A copy, so the noise leaves the stored vector alone. 7919 shares no factor with
            // 10,000 or 100, so each query starts from a different vector: query 2 from 15838 %
            // 10000 = 5838.
            auto v = f.vectors[(q * 7919) % kVectors];
            float n = 0;
            for (float &x : v) {
                x += noise(rng);
                n += x * x;
            }
            // Back to unit length, so that the dot product is the cosine. Noise of 0.02 over 1024
            // values adds about 0.41 to the squared length, which leaves a query at a cosine near
            // 0.84 to its source vector.
            for (float &x : v)
                x /= std::sqrt(n);
            f.queries.push_back(std::move(v));
        }
        f.ok = true;
        return f;
    }();
    return f;
}

// Scores each vector by its dot product with the query and returns the positions of the `k` best,
// best first. `k` must not exceed the number of vectors, since the sort takes `begin() + k`.
std::vector<std::uint64_t> exact_top(const std::vector<std::vector<float>> &vectors,
                                     const std::vector<float> &query, std::size_t k) {
    std::vector<std::pair<float, std::uint64_t>> scored(vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i)
        scored[i] = {-std::inner_product(query.begin(), query.end(), vectors[i].begin(), 0.0f), i};
    // The scores are negated, so ascending order puts the most similar first: 0.9 is stored as
    // -0.9 and comes before -0.2. Equal scores fall back to the lower position.
    std::partial_sort(scored.begin(), scored.begin() + k, scored.end());
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < k; ++i)
        out.push_back(scored[i].second);
    return out;
}

void BM_EncodeAndSearchPerCrop(benchmark::State &state) {
    const auto &f = fixture();
    if (!f.ok) return state.SkipWithError("fixture generation failed");
    std::ifstream in(f.dir / "encoder.onnx", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Loading the model, the index and the catalog stays outside the timing loop; only the
    // classify call is measured.
    auto engine = bioclip::BioclipEngine::from_bytes(std::move(bytes), f.dir / "species.usearch",
                                                     f.dir / "catalog.json", false);
    if (!engine) return state.SkipWithError(engine.error().message.c_str());
    // One picture of seeded noise and one box serve every iteration, so the input adds no
    // variation to the times.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
    for (auto &b : rgba)
        b = std::uint8_t(rng());
    inference::Detection box;
    box.x1 = 0.2f;
    box.y1 = 0.15f;
    box.x2 = 0.65f;
    box.y2 = 0.8f;
    for (auto _ : state) {
        auto ranked = (*engine)->classify_sync_unfiltered(rgba, kWidth, kHeight, box, 5);
        if (!ranked) return state.SkipWithError(ranked.error().message.c_str());
        benchmark::DoNotOptimize(ranked->data());
    }
    // One crop per iteration, so the items per second the library prints are crops per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndSearchPerCrop)->Unit(benchmark::kMillisecond);

void BM_IndexSearch(benchmark::State &state) {
    const auto &f = fixture();
    if (!f.ok) return state.SkipWithError("fixture generation failed");
    auto index = bioclip::load_index(f.dir / "species.usearch", kVectors);
    if (!index) return state.SkipWithError(index.error().message.c_str());
    const std::size_t k = std::size_t(state.range(0));
    std::size_t q = 0;
    for (auto _ : state) {
        // The queries are taken in turn and start again after the last, so the time is not that of
        // one lucky or unlucky query.
        auto found = (*index)->search(f.queries[q++ % kQueries], k);
        benchmark::DoNotOptimize(found->keys.data());
    }
    // Recall@5 of the approximate search against exact brute force over the same queries.
    double hits = 0;
    // Done after the timing loop, because the brute force would swamp the search. It asks for 5
    // whatever `k` was timed, so the 2048 case also reports recall@5.
    for (const auto &query : f.queries) {
        auto found = (*index)->search(query, 5);
        const auto exact = exact_top(f.vectors, query, 5);
        // The bound covers a search that returns fewer than 5 keys; the missing ones count as
        // misses, since the divisor stays at 5 per query. 990 hits over 200 queries give 0.99.
        for (std::size_t i = 0; i < std::min<std::size_t>(5, found->keys.size()); ++i)
            hits += std::count(exact.begin(), exact.end(), found->keys[i]);
    }
    state.counters["recall@5"] = hits / double(5 * kQueries);
    state.counters["queries/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexSearch)->Arg(5)->Arg(2048)->Unit(benchmark::kMicrosecond);

// The baseline for `BM_IndexSearch` with 5 results: same vectors, same queries in the same turn,
// but each iteration scores every vector.
void BM_ExactBruteForce(benchmark::State &state) {
    const auto &f = fixture();
    if (!f.ok) return state.SkipWithError("fixture generation failed");
    std::size_t q = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(exact_top(f.vectors, f.queries[q++ % kQueries], 5));
    state.counters["queries/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExactBruteForce)->Unit(benchmark::kMicrosecond);

} // namespace
