// Relief tile payloads against their bare reference in the same run: `payload::tile_bytes` of
// one tile at levels 5 and 7 over generated packs, with a cold source-tile cache and with it
// warm, beside reading and decoding the same source tiles alone. "ratio" = ours / reference.
#include "core/tests/support/test_support.hpp"
#include "terrain/outlines/warm_outlines.hpp"
#include "terrain/pack/pack.hpp"
#include "terrain/payload/payload.hpp"
#include "terrain/source/terrarium_decode.hpp"
#include "terrain/tests/support/relief_folders.hpp"
#include "terrain/tiles/mosaic.hpp"
#include "terrain/tiles/sample_grid.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace {

using terrain::source::SharedPack;
using terrain::source::TerrariumSource;
using terrain::tiles::GeoTile;

double elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - since)
        .count();
}

/// The tile of each level: mid-latitudes of Europe, away from the poles and any ice.
GeoTile tile_at(std::uint8_t z) {
    return z == 5 ? GeoTile{33, 9, 5} : GeoTile{132, 36, 7};
}

/// Base and detail packs whose every entry is one relief tile, opened once per run.
struct Fixture {
    testing_support::TempDir dir;
    std::vector<SharedPack> packs;
    std::map<int, double> reference_ns;

    Fixture() {
        const auto png = relief_fixtures::tile_png(relief_fixtures::mountains);
        relief_folders::write_base(dir.path(), png);
        relief_folders::write_detail(dir.path(), png);
        for (const char* name : {"terrain-base.pack", "terrain-detail.pack"})
            packs.push_back(*terrain::pack::Pack::open(dir / name));
        terrain::outlines::build_outline_indexes(); // the layers are built before any timing
    }

    /// The source tiles (x, y) that a build of `tile` reads at its source level.
    std::set<std::pair<std::uint32_t, std::uint32_t>> source_tiles(GeoTile tile) const {
        const std::uint8_t src = tile.source_zoom(7);
        std::set<std::pair<std::uint32_t, std::uint32_t>> keys;
        for (const auto& p : terrain::tiles::sample_positions(tile)) {
            const auto pixel = terrain::tiles::mercator_pixel(p.lon, p.lat, src);
            for (const auto& t : terrain::tiles::Mosaic::texels(src, pixel.x, pixel.y))
                keys.emplace(std::uint32_t(t.x >> 8), std::uint32_t(t.y >> 8));
        }
        return keys;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ReadAndDecodeSourceTiles(benchmark::State& state) {
    auto& f = fixture();
    const GeoTile tile = tile_at(std::uint8_t(state.range(0)));
    const auto keys = f.source_tiles(tile);
    const std::uint8_t src = tile.source_zoom(7);
    TerrariumSource source(f.packs);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const auto& [x, y] : keys) {
            auto heights = source.load({src, x, y});
            if (!heights) state.SkipWithError("load failed");
            benchmark::DoNotOptimize(heights);
        }
        total += elapsed_ns(start);
    }
    if (state.iterations() > 0)
        f.reference_ns[int(state.range(0))] = total / double(state.iterations());
    state.SetLabel(std::to_string(keys.size()) + " source tiles read and decoded, the reference");
}
BENCHMARK(BM_ReadAndDecodeSourceTiles)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

/// Times one payload of `tile` per iteration, from a fresh source (cold) or from one source
/// whose cache a first payload filled (warm).
void time_payloads(benchmark::State& state, bool cold) {
    auto& f = fixture();
    const GeoTile tile = tile_at(std::uint8_t(state.range(0)));
    TerrariumSource warm_source(f.packs);
    if (!cold) (void)terrain::payload::tile_bytes(warm_source, tile);
    double total = 0;
    for (auto _ : state) {
        TerrariumSource cold_source(f.packs); // an empty cache for every payload
        TerrariumSource& source = cold ? cold_source : warm_source;
        auto start = std::chrono::steady_clock::now();
        auto bytes = terrain::payload::tile_bytes(source, tile);
        if (!bytes) state.SkipWithError(bytes.error().text().c_str());
        benchmark::DoNotOptimize(bytes);
        total += elapsed_ns(start);
    }
    const double reference = f.reference_ns[int(state.range(0))];
    if (state.iterations() > 0 && reference > 0)
        state.counters["ratio"] = total / double(state.iterations()) / reference;
    state.SetLabel(cold ? "whole payload, source tiles read and decoded"
                        : "whole payload, source tiles from the cache");
}

void BM_TileBytesCold(benchmark::State& state) {
    time_payloads(state, true);
}
BENCHMARK(BM_TileBytesCold)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_TileBytesWarm(benchmark::State& state) {
    time_payloads(state, false);
}
BENCHMARK(BM_TileBytesWarm)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

} // namespace
