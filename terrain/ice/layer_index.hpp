// The polygon layers of the relief map (land, ice): polygons with their bounds and a cell index.
#pragma once

#include "terrain/vector/cell_index.hpp"
#include "terrain/vector/geometry.hpp"

#include <string_view>
#include <vector>

namespace terrain::ice {

/// One polygon of a layer: its rings in degrees and their bounds.
struct Polygon {
    std::vector<vector::Ring> rings;
    vector::Bounds bounds;
};

/// A layer's polygons in reading order and a cell index of their positions.
struct LayerIndex {
    std::vector<Polygon> polygons;
    vector::CellIndex cells;
};

/// The polygons of every feature of a GeoJSON FeatureCollection, indexed; a text that does not
/// parse gives an empty layer and features without a usable geometry add nothing.
LayerIndex build_layer(std::string_view geojson);

} // namespace terrain::ice
