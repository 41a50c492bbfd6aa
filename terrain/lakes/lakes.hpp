// Lakes on the relief map: their water levels flatten the height grid, and their outlines make
// the lake raster of a tile.
#pragma once

#include "terrain/outlines/outline_texts.hpp"
#include "terrain/tiles/geo_tile.hpp"
#include "terrain/vector/cell_index.hpp"
#include "terrain/vector/geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace terrain::lakes {

/// One lake: its name ("" when missing), all rings of its polygons, its "ne_id" (0 unless a
/// non-negative integer), its water level in metres when known, and the bounds of its rings.
struct Lake {
    std::string name;
    std::vector<vector::Ring> rings;
    std::uint64_t ne_id = 0;
    std::optional<float> level;
    vector::Bounds bounds;
};

/// The lakes in reading order and a cell index of their positions.
struct LakeIndex {
    std::vector<Lake> lakes;
    vector::CellIndex cells;
};

/// Lake id → level from a JSON array of {"id", "level"}: entries whose id is not a non-negative
/// integer or whose level is not a number are skipped, a later id replaces an earlier one; a
/// text that does not parse or is no array gives an empty map.
std::unordered_map<std::uint64_t, float> parse_levels(std::string_view text);

/// The lakes of a GeoJSON layer ("Lake", "Reservoir", and "Alkaline Lake" outside the
/// Australian salt-pan box), levels unset; features without rings are skipped, a text that does
/// not parse gives none.
std::vector<Lake> parse(std::string_view geojson);

/// Whether a feature of this class at this first point is an Australian salt pan: "Alkaline
/// Lake" with 112 ≤ lon < 155 and −45 ≤ lat < −10.
bool is_salt_pan(std::string_view featurecla, double lon, double lat);

/// The lakes of `geojson` with the levels of `levels` joined by id, indexed. Never fails.
LakeIndex build_index(std::string_view geojson = outlines::lakes_text(),
                      std::string_view levels = outlines::lake_levels_text());

/// The stored lakes and levels, built once per process by the first caller. Never fails.
const LakeIndex& index();
/// Builds the stored lake index now if it is not built yet. Never fails.
void warm();

/// A lake near a grid with its rings projected into the grid.
using LakeOnGrid = std::pair<const Lake*, std::vector<vector::ProjectedRing>>;

/// The lakes whose bounds meet grid coordinates −margin to n − 1 + margin, in index order, with
/// their rings thinned at `tolerance`. Never fails.
std::vector<LakeOnGrid> lakes_on(const vector::GridTransform& transform, std::uint32_t n,
                                 double margin, float tolerance, const LakeIndex& lakes = index());

/// Sets the samples of the 145 × 145 height grid inside a lake with a level to that level (the
/// later lake where two overlap) and lifts each sample next to one (3 × 3) to at least the
/// highest neighbouring level. No lake with a level on the grid: heights unchanged.
void flatten(tiles::GeoTile tile, std::span<float> heights, const LakeIndex& lakes = index());

/// The 256 × 256 outline field of the tile's lakes (band 8), none when no lake is near.
std::optional<std::vector<std::uint8_t>> rasterize(tiles::GeoTile tile,
                                                   const LakeIndex& lakes = index());

} // namespace terrain::lakes
