// Plain geometry records of the outline layers: points in degrees, rings, polygons, bounds, the
// degree-to-grid transform of a tile and projected rings, with the bounds of rings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace terrain::vector {

/// Longitude and latitude in degrees, longitude first.
struct Point {
    double lon = 0;
    double lat = 0;
};
using Ring = std::vector<Point>;
/// Rings filled even-odd together; no ring is told apart as outer or hole.
using Polygon = std::vector<Ring>;

/// Minimum longitude, minimum latitude, maximum longitude, maximum latitude.
struct Bounds {
    double min_lon = 0;
    double min_lat = 0;
    double max_lon = 0;
    double max_lat = 0;
};

/// How one tile maps degrees to grid units: x = offset + scale × (lon − west),
/// y = offset + scale × (north − lat); sample (c, r) sits exactly at (c, r).
struct GridTransform {
    double west = 0;
    double north = 0;
    double scale = 1;
    double offset = 0;
};

/// A point in grid units.
struct GridPoint {
    float x = 0;
    float y = 0;
};
using ProjectedRing = std::vector<GridPoint>;

/// Bounds over every point of every ring; NaN coordinates are ignored. An empty list gives the
/// start values (minima at the largest finite double, maxima at its negative). Never fails.
Bounds ring_bounds(std::span<const Ring> rings);

/// Whether two bounds overlap, edges included; any NaN comparison counts as no overlap.
bool overlaps(const Bounds& a, const Bounds& b);

} // namespace terrain::vector
