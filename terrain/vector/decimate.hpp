// Projecting outline rings into a tile's grid, thinning points closer than a tolerance.
#pragma once

#include "terrain/vector/geometry.hpp"

#include <span>
#include <vector>

namespace terrain::vector {

/// The ring in grid units: the first point, each later point at least `tolerance` (largest of
/// |Δx|, |Δy|) from the last kept one, and always the last point. Never fails.
ProjectedRing decimate(const Ring& ring, const GridTransform& transform, float tolerance);

/// The same with `lon_shift` degrees added to every longitude before projection (polygons seen
/// across the antimeridian). Never fails.
ProjectedRing decimate(const Ring& ring, const GridTransform& transform, float tolerance,
                       double lon_shift);

/// Every ring decimated with the same transform, tolerance and longitude shift. Never fails.
std::vector<ProjectedRing> project_rings(std::span<const Ring> rings,
                                         const GridTransform& transform, float tolerance,
                                         double lon_shift = 0.0);

} // namespace terrain::vector
