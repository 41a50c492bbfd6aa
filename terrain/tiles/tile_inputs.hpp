// What a relief tile is made from besides the elevation packs: the outline layers and the polar
// rings, the process's own unless a caller (a test) gives others.
#pragma once

#include "terrain/borders/borders.hpp"
#include "terrain/ice/ice.hpp"
#include "terrain/lakes/lakes.hpp"
#include "terrain/land/land.hpp"
#include "terrain/salt/salt.hpp"
#include "terrain/source/terrarium_source.hpp"
#include "terrain/tiles/polar.hpp"

#include <functional>

namespace terrain::tiles {

/// Each member is asked only when the tile needs it (the ice layer only from source level 5, the
/// rings only for samples past the Mercator latitudes, the land layer only for low samples).
struct TileInputs {
    std::function<const ice::LayerIndex&()> ice = &ice::index;
    land::LayerSource land = &land::index;
    std::function<const lakes::LakeIndex&()> lakes = &lakes::index;
    std::function<const salt::SaltIndex&()> salt = &salt::index;
    std::function<const borders::BorderIndex&()> borders = &borders::index;
    std::function<TerrainResult<SharedRings>(source::TerrariumSource&)> rings = &polar_rings;
};

} // namespace terrain::tiles
