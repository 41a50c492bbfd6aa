// Country borders on the relief map: a segment index of the land boundary lines and, per tile,
// a two-channel distance raster (international boundaries, boundaries of other classes).
#pragma once

#include "terrain/outlines/outline_texts.hpp"
#include "terrain/tiles/geo_tile.hpp"
#include "terrain/vector/cell_index.hpp"
#include "terrain/vector/geometry.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace terrain::borders {

/// One straight piece of a boundary line; `other` when its class is not an international
/// boundary.
struct BorderSegment {
    vector::Point a;
    vector::Point b;
    bool other = false;
};

/// The segments in reading order and a cell index of their positions.
struct BorderIndex {
    std::vector<BorderSegment> segments;
    vector::CellIndex cells;
};

/// The segments of the LineString and MultiLineString features of a GeoJSON text, each flagged
/// `other` unless its "FEATURECLA" begins with "International"; other geometries add nothing
/// and a text that does not parse gives an empty index.
BorderIndex build_index(std::string_view geojson = outlines::borders_text());

/// The stored boundary lines, built once per process by the first caller. Never fails.
const BorderIndex& index();
/// Builds the stored border index now if it is not built yet. Never fails.
void warm();

/// Bytes of one border raster: 256 × 256 pixels of two bytes.
constexpr std::size_t raster_bytes = 256 * 256 * 2;

/// The tile's 256 × 256 border raster, row 0 north, two bytes per pixel (distance to the
/// nearest international boundary, then to the nearest other boundary), each d / 8 × 255
/// rounded and clamped: 0 on a line, 255 at 8 pixels or farther. Never fails.
std::vector<std::uint8_t> rasterize(tiles::GeoTile tile, const BorderIndex& lines = index());

} // namespace terrain::borders
