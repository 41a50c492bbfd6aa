// Mosaics: texel lookup, bilinear and bicubic sampling, and the parallel fetch of their tiles.
#include "terrain/tiles/mosaic.hpp"

#include <tbb/task_group.h>

#include <atomic>
#include <cassert>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

namespace terrain::tiles {
namespace {

// Loads the distinct tiles behind a list of texels in parallel and interpolates heights from them.
// The fetch and the texel lookup split a coordinate alike: the bits above the low eight select the
// tile, the low eight the place inside it. Samplers load nothing themselves, so the texels of
// their stencils must have been covered by the fetch.
constexpr std::uint64_t TILE_SHIFT = 8; // 256 texels per tile side

/// Catmull-Rom with tension 0.5 through b (t = 0) and d (t = 1).
float catmull_rom(float a, float b, float d, float e, float t) {
    // The curve can overshoot its inputs: 0, 1, 1, 0 at t = 0.5 gives 1.125.
    return 0.5f * (2.0f * b + (d - a) * t + (2.0f * a - 5.0f * b + 4.0f * d - e) * t * t +
                   (3.0f * (b - d) + e - a) * t * t * t);
}

} // namespace

Mosaic::Mosaic(std::uint8_t zoom, Tiles tiles) : zoom_(zoom), tiles_(std::move(tiles)) {}

float Mosaic::texel(std::uint64_t x, std::uint64_t y) const {
    auto found =
        tiles_.find(tile_key(std::uint32_t(x >> TILE_SHIFT), std::uint32_t(y >> TILE_SHIFT)));
    if (found == tiles_.end() || !found->second) {
        assert(false && "texel outside the tiles the mosaic was fetched for");
        return 0.0f;
    }
    // Column 300 is column 44 of tile column 1.
    return found->second->at(std::uint32_t(x & 255), std::uint32_t(y & 255));
}

float Mosaic::sample(double x, double y) const {
    std::array<Texel, 4> t = texels(zoom_, x, y);
    // The fraction comes from the unwrapped position; wrapping moves columns by whole texels and
    // leaves it unchanged. x = 256.25 gives u = 0.75 between columns 255 and 256.
    float u = float((x - 0.5) - std::floor(x - 0.5));
    float v = float((y - 0.5) - std::floor(y - 0.5));
    float t00 = texel(t[0].x, t[0].y);
    float t10 = texel(t[1].x, t[1].y);
    float t01 = texel(t[2].x, t[2].y);
    float t11 = texel(t[3].x, t[3].y);
    return (1.0f - v) * ((1.0f - u) * t00 + u * t10) + v * ((1.0f - u) * t01 + u * t11);
}

float Mosaic::sample_cubic(double x, double y) const {
    std::array<Texel, 16> p = bicubic_stencil(zoom_, x, y);
    float u = float((x - 0.5) - std::floor(x - 0.5));
    float v = float((y - 0.5) - std::floor(y - 0.5));
    std::array<float, 4> rows;
    for (std::size_t j = 0; j < 4; ++j) {
        const Texel* row = &p[j * 4];
        rows[j] = catmull_rom(texel(row[0].x, row[0].y), texel(row[1].x, row[1].y),
                              texel(row[2].x, row[2].y), texel(row[3].x, row[3].y), u);
    }
    return catmull_rom(rows[0], rows[1], rows[2], rows[3], v);
}

TerrainResult<Mosaic> fetch_mosaic(source::TerrariumSource& source, std::uint8_t zoom,
                                   std::span<const Texel> texels) {
    // The set leaves one task per tile, so no two tasks insert the same key.
    std::unordered_set<std::uint64_t> keys;
    for (const Texel& t : texels) {
        keys.insert(
            Mosaic::tile_key(std::uint32_t(t.x >> TILE_SHIFT), std::uint32_t(t.y >> TILE_SHIFT)));
    }

    std::mutex mutex; // guards tiles and first_error
    Mosaic::Tiles tiles;
    std::optional<TerrainError> first_error;
    std::atomic<bool> failed{false};
    tbb::task_group group;
    for (std::uint64_t key : keys) {
        group.run([&, key] {
            // Relaxed order is enough because the flag only saves work; the error itself is passed
            // under the mutex.
            if (failed.load(std::memory_order_relaxed)) return; // the fetch has already failed
            auto tile = source.tile(zoom, std::uint32_t(key >> 32), std::uint32_t(key));
            // Taken after the tile request, so that requests overlap and only the bookkeeping is
            // serialized.
            std::lock_guard lock(mutex);
            if (!tile) {
                if (!first_error) first_error = std::move(tile.error());
                failed = true;
                return;
            }
            tiles.emplace(key, std::move(*tile));
        });
    }
    // The tasks refer to the locals above, so they must finish before any return; after this,
    // reading without the lock is sound.
    group.wait();
    if (first_error) return std::unexpected(std::move(*first_error));
    return Mosaic(zoom, std::move(tiles));
}

} // namespace terrain::tiles
