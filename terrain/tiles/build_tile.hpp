// The build of one relief tile: the installed elevation sampled onto the tile's grid, ice
// surfaces smoothed, polar caps filled, land depressions raised, lakes flattened, mesh derived.
#pragma once

#include "terrain/source/terrarium_source.hpp"
#include "terrain/terrain_error.hpp"
#include "terrain/tiles/geo_tile.hpp"
#include "terrain/tiles/terrain_tile.hpp"
#include "terrain/tiles/tile_inputs.hpp"

namespace terrain::tiles {

/// Builds `tile` from the source at its source level (`GeoTile::source_zoom`). Fails with the
/// error of the first source tile that cannot be loaded (not installed, not in its pack, not
/// decodable), with the polar rings' error, or with "calcul de la tuile {z}/{x}/{y} interrompu"
/// (cause: the failure) when the computation ends abnormally; nothing partial is returned.
TerrainResult<TerrainTile> build_tile(source::TerrariumSource& source, GeoTile tile,
                                      const TileInputs& inputs = {});

} // namespace terrain::tiles
