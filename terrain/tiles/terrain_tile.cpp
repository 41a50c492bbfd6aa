// Derivation of the mesh from the height grid: slopes, height range and occlusion.
#include "terrain/tiles/terrain_tile.hpp"

#include "terrain/ao/exaggeration.hpp"
#include "terrain/ao/horizon_ao.hpp"
#include "terrain/tiles/sample_grid.hpp"

#include <cassert>
#include <cmath>
#include <limits>

namespace terrain::tiles {

TerrainTile derive(GeoTile tile, std::span<const float> heights) {
    assert(heights.size() >= GRID_SAMPLES && "one height per grid sample");
    TerrainTile out;
    // With assertions compiled out this return is what keeps the loops below from reading past the
    // span.
    if (heights.size() < GRID_SAMPLES) return out;
    const GroundSpacing spacing = ground_spacing(tile);
    out.heights.reserve(MESH_VERTICES);
    out.east_slopes.reserve(MESH_VERTICES);
    out.north_slopes.reserve(MESH_VERTICES);
    const float two_dy = 2.0f * spacing.dy;
    // Rows and columns run from 8 to 136, so the neighbours one step away always lie inside the
    // grid and the differences need no edge case.
    for (std::size_t i = GRID_MARGIN; i + GRID_MARGIN < GRID_SIDE; ++i) {
        const float dx = spacing.dx[i];
        const float* row = heights.data() + i * GRID_SIDE;
        for (std::size_t j = GRID_MARGIN; j + GRID_MARGIN < GRID_SIDE; ++j) {
            out.heights.push_back(row[j]);
            // Column spacing shrinks towards zero at a pole, where the division would blow up.
            out.east_slopes.push_back(dx > 1.0f ? (row[j + 1] - row[j - 1]) / (2.0f * dx) : 0.0f);
            // Row 0 is north, so the row above minus the row below gives the rise northward.
            out.north_slopes.push_back((row[j - GRID_SIDE] - row[j + GRID_SIDE]) / two_dy);
        }
    }

    // fmin drops a value that is not a number, so the range starts from one and skips them all.
    out.lowest = std::numeric_limits<float>::quiet_NaN();
    // When every height is not a number, both ends of the range stay so.
    out.highest = out.lowest;
    for (float h : out.heights) {
        out.lowest = std::fmin(out.lowest, h);
        out.highest = std::fmax(out.highest, h);
    }

    const float exaggeration = ao::nominal_exaggeration(tile.z);
    // Shading heights cover the margin as well as the mesh, matching the full grid side and the
    // per-row dx handed to horizon_ao.
    std::vector<float> shading(GRID_SAMPLES);
    for (std::size_t k = 0; k < GRID_SAMPLES; ++k)
        shading[k] = ao::shading_height(heights[k], exaggeration);
    out.occlusion = ao::horizon_ao(shading, GRID_SIDE, GRID_MARGIN, spacing.dx, spacing.dy);
    return out;
}

} // namespace terrain::tiles
