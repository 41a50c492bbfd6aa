// Degrees and grid transforms of a relief tile.
#include "terrain/tiles/geo_tile.hpp"

#include <cmath>

namespace terrain::tiles {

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
