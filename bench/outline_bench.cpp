// Outline layers against their bare references in the same run: building the five layer indexes
// from the stored texts beside parsing the same texts with the JSON library alone, and the border
// raster of one tile at levels 3 and 7 beside the outline field of one square polygon on the same
// 256 × 256 grid. "ratio" = ours / reference.
#include "bench/bench_size.hpp"
#include "terrain/borders/borders.hpp"
#include "terrain/ice/layer_index.hpp"
#include "terrain/lakes/lakes.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/salt/salt.hpp"
#include "terrain/vector/outline_field.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>

namespace {

namespace outlines = terrain::outlines;

// Reads the monotonic steady clock, so a change of the wall clock during a run cannot bend a
// result. Both sides of each ratio go through this function and are therefore in nanoseconds.
double elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - since)
        .count();
}

// Mean time of one parse pass, handed from BM_ParseStoredTextsOnly to BM_BuildFiveIndexes. It
// works because benchmarks run in the order they are registered. Zero means the reference has not
// run, for example because a filter left it out.
double parse_reference_ns = 0;

// The list mirrors what BM_BuildFiveIndexes reads, text for text. lakes_text stands in it twice
// because both the lakes index and the salt index take it; dropping the repeat would make the
// reference too cheap and the ratio too high.
void parse_stored_texts() {
    for (auto text : {outlines::land_text(), outlines::ice_text(), outlines::lakes_text(),
                      outlines::lake_levels_text(), outlines::playas_text(), outlines::lakes_text(),
                      outlines::borders_text()}) {
        // The false turns exceptions off: a malformed text yields a discarded value instead of
        // ending the run.
        auto doc = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(doc);
    }
}

void BM_ParseStoredTextsOnly(benchmark::State& state) {
    parse_stored_texts(); // untimed: the first touch of the embedded texts and of the heap
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        parse_stored_texts();
        total += elapsed_ns(start);
    }
    // Written after the loop, so the division sees the final iteration count.
    if (state.iterations() > 0) parse_reference_ns = total / double(state.iterations());
    state.SetLabel("json::parse of the texts the five indexes read, the reference");
}
BENCHMARK(BM_ParseStoredTextsOnly)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(5));

// Builds each index straight from its text with the build functions, so every iteration repeats
// the full work. A sixth index added here needs its texts added to parse_stored_texts as well, or
// the ratio stops comparing like with like.
void BM_BuildFiveIndexes(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto borders = terrain::borders::build_index(outlines::borders_text());
        auto land = terrain::ice::build_layer(outlines::land_text());
        auto lakes =
            terrain::lakes::build_index(outlines::lakes_text(), outlines::lake_levels_text());
        auto salt = terrain::salt::build_index(outlines::playas_text(), outlines::lakes_text());
        auto ice = terrain::ice::build_layer(outlines::ice_text());
        benchmark::DoNotOptimize(borders);
        benchmark::DoNotOptimize(land);
        benchmark::DoNotOptimize(lakes);
        benchmark::DoNotOptimize(salt);
        benchmark::DoNotOptimize(ice);
        // Read while the five indexes are still alive, so freeing them is not part of the total.
        total += elapsed_ns(start);
    }
    if (state.iterations() > 0 && parse_reference_ns > 0)
        state.counters["ratio"] = total / double(state.iterations()) / parse_reference_ns;
    state.SetLabel("borders, land, lakes, salt flats, ice from the stored texts");
}
BENCHMARK(BM_BuildFiveIndexes)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(5));

/// Tiles over central Europe, where borders are dense.
terrain::tiles::GeoTile europe(int level) {
    // Any level other than 3 gets the level 7 tile, so a new Arg on BM_BorderRaster needs its own
    // tile here.
    return level == 3 ? terrain::tiles::GeoTile{8, 1, 3} : terrain::tiles::GeoTile{135, 30, 7};
}

// Mean outline_field time, keyed by level so that BM_BorderRaster finds the reference registered
// with the same Arg.
std::map<int, double> field_reference_ns;

void BM_OutlineFieldOfOneSquare(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    // One closed ring, its first point repeated at the end: a square of side 128 with a margin of
    // 64 on each side of the 256 grid. It is the same for both levels; the level only chooses the
    // map key.
    const std::vector<terrain::vector::ProjectedPolygon> square{
        {{{64, 64}, {192, 64}, {192, 192}, {64, 192}, {64, 64}}}};
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto field = terrain::vector::outline_field(square, 256, 8.0f);
        benchmark::DoNotOptimize(field);
        total += elapsed_ns(start);
    }
    // With no fixed iteration count the library may call this function several times with growing
    // counts. Each call overwrites the entry, so the last one stands.
    if (state.iterations() > 0) field_reference_ns[level] = total / double(state.iterations());
    state.SetLabel("outline_field of one square on 256 x 256, the reference");
}
BENCHMARK(BM_OutlineFieldOfOneSquare)->Arg(3)->Arg(7)->Unit(benchmark::kMicrosecond);

void BM_BorderRaster(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const auto& index = terrain::borders::index(); // built once, outside the timing
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto raster = terrain::borders::rasterize(europe(level), index);
        benchmark::DoNotOptimize(raster);
        total += elapsed_ns(start);
    }
    // Indexing the map inserts 0 for a level without a reference, and the counter is then left out
    // rather than divided by zero. A raster of 300 µs against a field of 100 µs gives 3.
    if (state.iterations() > 0 && field_reference_ns[level] > 0)
        state.counters["ratio"] = total / double(state.iterations()) / field_reference_ns[level];
    state.SetLabel("border raster of one tile over central Europe");
}
BENCHMARK(BM_BorderRaster)->Arg(3)->Arg(7)->Unit(benchmark::kMicrosecond);

} // namespace
