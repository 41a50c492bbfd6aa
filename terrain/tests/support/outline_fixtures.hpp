// Test-time outline texts: GeoJSON features drawn in grid units of a tile's transform and
// turned back into degrees, so that tests can place edges at exact sample positions.
#pragma once

#include "terrain/vector/geometry.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace outline_fixtures {

using terrain::vector::GridTransform;

/// The degrees of grid position (x, y) under `t`, as a GeoJSON position.
inline nlohmann::json position(const GridTransform& t, double x, double y) {
    return nlohmann::json::array(
        {t.west + (x - t.offset) / t.scale, t.north - (y - t.offset) / t.scale});
}

/// A closed axis-aligned rectangle from grid (x0, y0) to (x1, y1), as a GeoJSON ring.
inline nlohmann::json rectangle(const GridTransform& t, double x0, double y0, double x1,
                                double y1) {
    return nlohmann::json::array({position(t, x0, y0), position(t, x1, y0), position(t, x1, y1),
                                  position(t, x0, y1), position(t, x0, y0)});
}

/// A closed rectangle in degrees, as a GeoJSON ring.
inline nlohmann::json degree_rectangle(double west, double south, double east, double north) {
    return nlohmann::json::array(
        {{west, south}, {east, south}, {east, north}, {west, north}, {west, south}});
}

/// A Feature with a Polygon geometry of `rings` and the given properties.
inline nlohmann::json polygon_feature(nlohmann::json rings,
                                      nlohmann::json properties = nlohmann::json::object()) {
    return {{"type", "Feature"},
            {"properties", std::move(properties)},
            {"geometry", {{"type", "Polygon"}, {"coordinates", std::move(rings)}}}};
}

/// A Feature with any geometry.
inline nlohmann::json feature(std::string type, nlohmann::json coordinates,
                              nlohmann::json properties = nlohmann::json::object()) {
    return {{"type", "Feature"},
            {"properties", std::move(properties)},
            {"geometry", {{"type", std::move(type)}, {"coordinates", std::move(coordinates)}}}};
}

/// The text of a FeatureCollection without features.
inline std::string empty_collection() {
    return R"({"type":"FeatureCollection","features":[]})";
}

/// The text of a FeatureCollection of `features`.
inline std::string collection(std::vector<nlohmann::json> features) {
    return nlohmann::json{{"type", "FeatureCollection"}, {"features", std::move(features)}}.dump();
}

} // namespace outline_fixtures
