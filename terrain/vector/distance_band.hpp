// Distances from grid samples to one outline segment, limited to a band around it.
#pragma once

#include "terrain/vector/geometry.hpp"

#include <cstdint>
#include <span>

namespace terrain::vector {

/// Lowers channel `channel` of every cell of the n × n grid (`channels` floats per cell) within
/// `band` of the segment's box to its distance from the segment (a zero-length segment: from its
/// point); a NaN on either side keeps the other value. A segment farther than the band outside
/// the grid changes nothing. Never fails.
void distance_band(std::uint32_t n, GridPoint a, GridPoint b, float band, std::span<float> grid,
                   unsigned channel, unsigned channels = 2);

/// `distance_band` for every edge of the rings on a one-channel n × n grid. Never fails.
void ring_distances(std::span<const ProjectedRing> rings, std::uint32_t n, float band,
                    std::span<float> grid);

} // namespace terrain::vector
