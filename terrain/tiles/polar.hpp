// The polar caps that the Web Mercator data does not reach: heights faded from the data's edge
// ring towards fixed pole heights, with the edge rings read once per process.
#pragma once

#include "terrain/source/terrarium_source.hpp"
#include "terrain/terrain_error.hpp"
#include "terrain/tiles/ring.hpp"

#include <memory>
#include <mutex>

namespace terrain::tiles {

/// Height at the North Pole, metres.
inline constexpr float NORTH_POLE_HEIGHT = -4261.0f;
/// Height at the South Pole, metres.
inline constexpr float SOUTH_POLE_HEIGHT = 2835.0f;
/// Texels around the world at level 3, the level the edge rings are read at.
inline constexpr std::size_t POLAR_RING_SAMPLES = 2048;

/// The northernmost and southernmost texel rows of the Mercator world at level 3, eastward from
/// 180° W.
struct PolarRings {
    Ring north;
    Ring south;
};

using SharedRings = std::shared_ptr<const PolarRings>;

/// Reads source tiles (3, i, 0) and (3, i, 7) for i = 0 to 7, one after the other, and makes
/// the rings of their row 0 and row 255. Fails with the first tile's error.
TerrainResult<PolarRings> read_polar_rings(source::TerrariumSource& source);

/// A once-cell for the rings: the first caller reads them, concurrent callers wait for that
/// read and share its rings; a failed read keeps nothing, so the next caller reads again.
class PolarRingsCell {
public:
    /// The rings, read from `source` unless held already. Fails with the read's error.
    TerrainResult<SharedRings> get(source::TerrariumSource& source);

private:
    std::mutex mutex_; ///< held for the whole read, so that one read runs at a time
    SharedRings rings_;
};

/// The process's rings, read from the packs installed when first asked and never again. Fails
/// with the read's error (kept for no one: the next call tries again).
TerrainResult<SharedRings> polar_rings(source::TerrariumSource& source);

/// Height h of a sample at (lat, lon) with the polar cap applied: unchanged within the Mercator
/// latitudes; beyond them faded towards the mean of ever wider stretches of the edge ring (when
/// rings are given) and, at the pole itself, to the pole height. Never fails.
float polar_cap(double lat, double lon, float h, const PolarRings* rings);

} // namespace terrain::tiles
