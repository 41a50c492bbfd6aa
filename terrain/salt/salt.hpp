// Salt flats on the relief map: the playas and the Australian alkaline lakes, drawn as the salt
// raster of a tile.
#pragma once

#include "terrain/outlines/outline_texts.hpp"
#include "terrain/tiles/geo_tile.hpp"
#include "terrain/vector/cell_index.hpp"
#include "terrain/vector/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terrain::salt {

/// One salt flat: its name ("" when missing), all rings of its polygons and their bounds.
struct SaltFlat {
    std::string name;
    std::vector<vector::Ring> rings;
    vector::Bounds bounds;
};

/// Which features of a text become salt flats.
enum class Reader {
    playa,    ///< every feature with at least one ring (the playa layer)
    alkaline, ///< "Alkaline Lake" features whose first point lies in the Australian box
};

/// The salt flats of one GeoJSON text that the reader accepts, in reading order; features
/// without rings are skipped and a text that does not parse gives none.
std::vector<SaltFlat> flats_from(std::string_view geojson, Reader reader);

/// The salt flats and a cell index of their positions.
struct SaltIndex {
    std::vector<SaltFlat> flats;
    vector::CellIndex cells;
};

/// The playas of `playas` followed by the alkaline flats of `lakes`, indexed. Never fails.
SaltIndex build_index(std::string_view playas = outlines::playas_text(),
                      std::string_view lakes = outlines::lakes_text());

/// The stored salt flats, built once per process by the first caller. Never fails.
const SaltIndex& index();
/// Builds the stored salt index now if it is not built yet. Never fails.
void warm();

/// The 256 × 256 outline field of the salt flats near the tile (band 8), none when none is
/// near. Never fails.
std::optional<std::vector<std::uint8_t>> rasterize(tiles::GeoTile tile,
                                                   const SaltIndex& flats = index());

} // namespace terrain::salt
