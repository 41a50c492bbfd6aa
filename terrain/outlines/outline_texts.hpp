// The outline texts built into the program: GeoJSON layers of the relief map and the land and
// country outlines served to the page (generated at build time by scripts/gen_geo_data.py).
#pragma once

#include <string_view>

namespace terrain::outlines {

/// The land polygons (a FeatureCollection of Polygon and MultiPolygon features). Never fails.
std::string_view land_text();
/// The ice sheets and shelves (a FeatureCollection, empty in this build). Never fails.
std::string_view ice_text();
/// The lakes (a FeatureCollection, empty in this build). Never fails.
std::string_view lakes_text();
/// The lake water levels (a JSON array of {"id", "level", "name"}, empty in this build).
std::string_view lake_levels_text();
/// The salt flats (a FeatureCollection of playas, empty in this build). Never fails.
std::string_view playas_text();
/// The land boundary lines (LineString and MultiLineString features with "FEATURECLA").
std::string_view borders_text();
/// The country-shaped land areas served by GET "/geo/land". Never fails.
std::string_view land_areas_text();
/// The country outlines served by GET "/geo/outlines". Never fails.
std::string_view country_outlines_text();

} // namespace terrain::outlines
