// Reading a polygon layer once and indexing it by 1° cells.
#include "terrain/ice/layer_index.hpp"

#include "terrain/vector/geojson_polygons.hpp"

#include <nlohmann/json.hpp>

namespace terrain::ice {

// Collects the polygons of all features into one list, then enters each polygon's list position
// into the cell index, so the list must keep its order afterwards.
LayerIndex build_layer(std::string_view geojson) {
    LayerIndex layer;
    for (const auto& feature : vector::parse_features(geojson)) {
        if (!feature.is_object() || !feature.contains("geometry")) continue;
        for (auto& rings : vector::geojson_polygons(feature["geometry"])) {
            // The bounds must be taken before the next line moves the rings away.
            vector::Bounds bounds = vector::ring_bounds(rings);
            layer.polygons.push_back({std::move(rings), bounds});
        }
    }
    for (std::size_t i = 0; i < layer.polygons.size(); ++i)
        layer.cells.insert(static_cast<std::uint32_t>(i), layer.polygons[i].bounds);
    return layer;
}

} // namespace terrain::ice
