// The ice layer: how much of an ice sheet or shelf surrounds each sample of a tile's height
// grid, for blending coarser heights into the ice surface.
#pragma once

#include "terrain/ice/layer_index.hpp"
#include "terrain/tiles/geo_tile.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace terrain::ice {

/// The stored ice layer, built once per process by its first caller (later and concurrent
/// callers share it). Never fails: a stored text that does not parse gives an empty layer.
const LayerIndex& index();

/// 145 × 145 weights in [0, 1] (row 0 north): the ice coverage of the samples −2 to 146, seen
/// also across the antimeridian, blurred 5 × 5. None when no ice polygon covers any sample.
std::optional<std::vector<float>> surface_weights(tiles::GeoTile tile,
                                                  const LayerIndex& layer = index());

/// The mean of samples j − 2 to j + 2 (edge samples repeated) along 145 lines of 145 samples:
/// line i starts at i × stride, its sample j lies at start + j × step. Positions outside
/// `values` read 0. Never fails.
std::vector<float> box_blur(std::span<const float> values, std::size_t count, std::size_t step,
                            std::size_t stride);

} // namespace terrain::ice
