// The land layer: raising land samples that the elevation data puts below 1 m back to land,
// with a short ramp along the coast.
#pragma once

#include "terrain/ice/layer_index.hpp"
#include "terrain/tiles/geo_tile.hpp"

#include <functional>
#include <span>

namespace terrain::land {

/// The stored land layer, built once per process by its first caller (later and concurrent
/// callers share it). Never fails: a stored text that does not parse gives an empty layer.
const ice::LayerIndex& index();

/// Where `raise_depressions` takes its layer from, asked only when a low sample exists.
using LayerSource = std::function<const ice::LayerIndex&()>;

/// Raises samples of the 145 × 145 height grid with −450 ≤ h < 1 that lie on land: to 1 m at
/// least two samples inland, to a ramp value within two samples of the coast; sea samples,
/// samples on the coast line and samples outside [−450, 1) keep their height. Without any low
/// sample the layer is not even asked for. Never fails.
void raise_depressions(tiles::GeoTile tile, std::span<float> heights,
                       const LayerSource& layer = &index);

} // namespace terrain::land
