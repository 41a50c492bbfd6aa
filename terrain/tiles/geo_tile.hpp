// The key of one relief tile on the equirectangular tile grid and its place in degrees, with the
// two grid transforms the outline layers draw into (145-sample heights, 256-pixel rasters).
#pragma once

#include "terrain/terrain_error.hpp"
#include "terrain/vector/geometry.hpp"

#include <cstdint>

namespace terrain::tiles {

/// Highest level of the tiling.
inline constexpr std::uint8_t MAX_TILE_LEVEL = 14;

/// Column x and row y of a tile at level z: the level's tiles are 180 / 2^z degrees wide.
struct GeoTile {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t z = 0;

    /// The tile (z, x, y) of the grid: level 0 to 14 with 2^(z+1) columns and 2^z rows. Fails
    /// with "tile {z}/{x}/{y} out of range" outside it.
    static TerrainResult<GeoTile> create(std::uint8_t z, std::uint32_t x, std::uint32_t y);

    /// The source level the tile is sampled from when levels 0 to `max` are installed (0 when
    /// none are): 1 at level 0, else min(z, max(max, 1)). Never fails.
    std::uint8_t source_zoom(std::uint8_t max) const;
};

/// Edge length in degrees, west longitude and north latitude of a tile.
struct TileDegrees {
    double size = 0;
    double west = 0;
    double north = 0;
};

/// The tile's place in degrees. Never fails.
TileDegrees tile_degrees(GeoTile tile);

/// Height grid of 145 × 145 samples: samples 8 to 136 span the tile (scale 128 / size, offset 8).
vector::GridTransform height_transform(GeoTile tile);

/// Raster of 256 × 256 pixels: pixel 0 on the west or north edge, 255 on the east or south edge
/// (scale 255 / size, offset 0).
vector::GridTransform raster_transform(GeoTile tile);

} // namespace terrain::tiles
