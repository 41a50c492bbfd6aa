// Degrees and grid transforms of a relief tile.
#include "terrain/tiles/geo_tile.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace terrain::tiles {

// Checks tile keys and turns them into degrees, from which both grid transforms take their origin
// and samples-per-degree scale, so the two agree on where a tile's edges lie.
TerrainResult<GeoTile> GeoTile::create(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    // The level is tested first, so the shifts only run with counts up to 14.
    if (z > MAX_TILE_LEVEL || x >= (std::uint32_t{2} << z) || y >= (std::uint32_t{1} << z))
        return terrain_fail(fmt::format("tile {}/{}/{} out of range", z, x, y));
    return GeoTile{x, y, z};
}

std::uint8_t GeoTile::source_zoom(std::uint8_t max) const {
    if (z == 0) return 1;
    // With max 6, level 9 gives 6 and level 3 gives 3; max 0 still gives 1.
    return std::min(z, std::max(max, std::uint8_t{1}));
}

TileDegrees tile_degrees(GeoTile tile) {
    const double size = 180.0 / std::ldexp(1.0, tile.z);
    return {size, tile.x * size - 180.0, 90.0 - tile.y * size};
}

vector::GridTransform height_transform(GeoTile tile) {
    TileDegrees d = tile_degrees(tile);
    return {d.west, d.north, 128.0 / d.size, 8.0};
}

vector::GridTransform raster_transform(GeoTile tile) {
    TileDegrees d = tile_degrees(tile);
    return {d.west, d.north, 255.0 / d.size, 0.0};
}

} // namespace terrain::tiles
