// Sample positions with their pole reflection, and the ground spacing of each row.
#include "terrain/tiles/sample_grid.hpp"

#include <cmath>

namespace terrain::tiles {

GeoPoint sample_position(GeoTile tile, std::size_t row, std::size_t column) {
    const TileDegrees d = tile_degrees(tile);
    // The 129 mesh vertices span 128 steps, so sample (8, 8) is the tile's north-west corner and
    // (136, 136) its south-east one; the margin goes on past both at the same step.
    const double step = d.size / 128.0;
    GeoPoint p{d.west + (double(column) - double(GRID_MARGIN)) * step,
               d.north - (double(row) - double(GRID_MARGIN)) * step};
    // Latitude 90.5 becomes 89.5 on the opposite meridian; exactly 90 stays as it is.
    if (p.lat > 90.0) {
        p.lat = 180.0 - p.lat;
        p.lon += 180.0;
    } else if (p.lat < -90.0) {
        p.lat = -180.0 - p.lat;
        p.lon += 180.0;
    }
    return p;
}

std::vector<GeoPoint> sample_positions(GeoTile tile) {
    std::vector<GeoPoint> out;
    out.reserve(GRID_SAMPLES);
    for (std::size_t row = 0; row < GRID_SIDE; ++row) {
        for (std::size_t column = 0; column < GRID_SIDE; ++column)
            out.push_back(sample_position(tile, row, column));
    }
    return out;
}

GroundSpacing ground_spacing(GeoTile tile) {
    GroundSpacing out;
    out.dy = float(tile_degrees(tile).size / 128.0 * METRES_PER_DEGREE);
    for (std::size_t row = 0; row < GRID_SIDE; ++row) {
        // Latitude does not depend on the column, so one sample stands for its whole row. At 60°
        // the columns lie half of dy apart.
        const double lat = sample_position(tile, row, GRID_MARGIN).lat;
        out.dx[row] = float(std::fabs(std::cos(lat * 0.017453292519943295))) * out.dy;
    }
    return out;
}

} // namespace terrain::tiles
