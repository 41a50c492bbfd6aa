// The outline field: a byte raster of the signed distance to the nearest outline edge.
#pragma once

#include "terrain/vector/geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace terrain::vector {

/// Rings of one polygon in grid units, filled even-odd together.
using ProjectedPolygon = std::vector<ProjectedRing>;

/// n × n bytes 128 + 16 × s (rounded half away from zero, clamped to 0..255), s the distance to
/// the nearest edge within `band`, positive inside the union of the polygons; none when no
/// sample is inside and no edge comes within the band of any sample. Never fails.
std::optional<std::vector<std::uint8_t>> outline_field(std::span<const ProjectedPolygon> polygons,
                                                       std::uint32_t n, float band);

} // namespace terrain::vector
