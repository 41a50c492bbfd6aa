// The 145 × 145 sample grid of a relief tile: the 129 × 129 mesh vertices with a margin of 8
// samples on every side, their positions (reflected over the poles) and their ground spacing.
#pragma once

#include "terrain/tiles/geo_tile.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace terrain::tiles {

/// Samples per side of the height grid.
inline constexpr std::size_t GRID_SIDE = 145;
/// Samples of the height grid.
inline constexpr std::size_t GRID_SAMPLES = GRID_SIDE * GRID_SIDE;
/// Margin samples on every side of the mesh.
inline constexpr std::size_t GRID_MARGIN = 8;
/// Vertices per side of the mesh (rows and columns 8 to 136 of the grid).
inline constexpr std::size_t MESH_SIDE = 129;
/// Vertices of the mesh.
inline constexpr std::size_t MESH_VERTICES = MESH_SIDE * MESH_SIDE;
/// One degree of arc in metres on a sphere of the Earth's mean radius (6,371,008.8 m).
inline constexpr double METRES_PER_DEGREE = 111195.08023353292;

/// A position in degrees; longitudes are not wrapped into [−180, 180].
struct GeoPoint {
    double lon = 0;
    double lat = 0;
};

/// Position of sample (row, column), row 0 north: a latitude past a pole is reflected over it
/// (180 − lat or −180 − lat) and its longitude moved by 180°. Never fails.
GeoPoint sample_position(GeoTile tile, std::size_t row, std::size_t column);

/// The positions of all samples, row-major. Never fails.
std::vector<GeoPoint> sample_positions(GeoTile tile);

/// Ground distances in metres between neighbouring samples: dy between rows, the same for every
/// row, and dx[row] = |cos(latitude of the row)| · dy between columns.
struct GroundSpacing {
    float dy = 0;
    std::array<float, GRID_SIDE> dx{};
};

/// The tile's ground spacing, latitudes taken after the pole reflection. Never fails.
GroundSpacing ground_spacing(GeoTile tile);

} // namespace terrain::tiles
