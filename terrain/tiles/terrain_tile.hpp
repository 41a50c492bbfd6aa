// The relief tile the page draws: the 129 × 129 mesh with its heights, slopes, height range and
// ambient occlusion, derived from the 145 × 145 height grid of its samples.
#pragma once

#include "terrain/tiles/geo_tile.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace terrain::tiles {

/// One built tile; every list holds MESH_VERTICES values, row-major from the north-west vertex.
struct TerrainTile {
    std::vector<float> heights;          ///< metres
    std::vector<float> east_slopes;      ///< metres of rise per metre eastward
    std::vector<float> north_slopes;     ///< metres of rise per metre northward
    std::vector<std::uint8_t> occlusion; ///< 255 = open sky
    float lowest = 0;                    ///< of the heights, values that are not numbers ignored
    float highest = 0;
};

/// The mesh of `heights` (GRID_SAMPLES values, row-major): central-difference slopes (east
/// slopes 0 on rows whose column spacing is at most 1 m), the height range, and the horizon
/// occlusion of the shading heights at the level's nominal exaggeration. Fewer heights are a
/// programming error (assertion; an empty tile otherwise). Never fails.
TerrainTile derive(GeoTile tile, std::span<const float> heights);

} // namespace terrain::tiles
