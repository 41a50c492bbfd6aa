// The geographic tables built into the program (generated at build time by
// scripts/gen_geo_data.py from pinned packages and embedded whole).
#pragma once

#include <string_view>

namespace geo {

/// The country outline table (the format `GeoIndex::from_tsv` reads). Never fails.
std::string_view bundled_country_table();
/// The coarse (1:110m) country outlines as a GeoJSON FeatureCollection. Never fails.
std::string_view bundled_country_geojson();
/// The cities table (the format `CityIndex::from_tsv` reads). Never fails.
std::string_view bundled_city_table();

} // namespace geo
