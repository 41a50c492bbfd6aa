// Vertical exaggeration of the relief by view altitude and tile level, and the shading heights
// the occlusion is computed on, so that the shading matches the relief the page draws.
#pragma once

#include <cstdint>

namespace terrain::ao {

/// Exaggeration factor for a nominal view altitude in metres: log-log interpolation through
/// (10, 1.5), (100, 4), (1000, 15), (10000, 60), constant outside; not-a-number gives 60.
float exaggeration_for_altitude(double altitude);

/// Exaggeration of tile level z: exaggeration_for_altitude(20000 / 2^z). Never fails.
float nominal_exaggeration(std::uint8_t z);

/// Height h (metres) compressed (slope 1 at sea level, depths to about a third) and multiplied by
/// the factor. Never fails.
float shading_height(float h, float exaggeration);

} // namespace terrain::ao
