// Reading polygons from one GeoJSON geometry value.
#pragma once

#include "terrain/vector/geometry.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace terrain::vector {

/// The polygons of a "Polygon" or "MultiPolygon" geometry. Positions that are not arrays
/// starting with two numbers are skipped, rings left under 4 positions are dropped, polygons
/// left without rings are dropped; any other geometry (or a missing "type") gives none.
std::vector<Polygon> geojson_polygons(const nlohmann::json& geometry);

/// The "features" array of a GeoJSON FeatureCollection text; an empty array when the text does
/// not parse or holds no such array.
nlohmann::json parse_features(std::string_view text);

/// All rings of all polygons of a feature's "geometry" (none without a usable geometry).
std::vector<Ring> feature_rings(const nlohmann::json& feature);

/// The text property `key` of a feature's "properties"; "" when missing or not text.
std::string text_property(const nlohmann::json& feature, const char* key);

} // namespace terrain::vector
