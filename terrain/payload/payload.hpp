// The relief tile payload the page's globe reads: the mesh of a built tile, then its border
// raster and, when lakes or salt flats are near, its water raster, as one little-endian buffer.
#pragma once

#include "terrain/source/terrarium_source.hpp"
#include "terrain/terrain_error.hpp"
#include "terrain/tiles/geo_tile.hpp"
#include "terrain/tiles/terrain_tile.hpp"
#include "terrain/tiles/tile_inputs.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace terrain::payload {

/// Bytes before the mesh: intervals per side, lowest, highest, border side, water side.
inline constexpr std::size_t HEADER_BYTES = 20;
/// Side of the border and water rasters in pixels.
inline constexpr std::uint32_t RASTER_SIDE = 256;
/// Bytes of one channel of a raster.
inline constexpr std::size_t CHANNEL_BYTES = std::size_t{RASTER_SIDE} * RASTER_SIDE;

/// The water raster of two optional channels of CHANNEL_BYTES each (lakes, salt flats): empty
/// when both are absent; else the two interleaved pixel by pixel over the shorter length, lake
/// byte first, an absent channel read as zeros. Never fails.
std::vector<std::uint8_t> water_channels(const std::optional<std::vector<std::uint8_t>>& lakes,
                                         const std::optional<std::vector<std::uint8_t>>& salt);

/// The payload of a built tile with its border raster and water raster (empty: none), written
/// once into a buffer of its exact size. Never fails.
std::string encode(const tiles::TerrainTile& tile, std::span<const std::uint8_t> border,
                   std::span<const std::uint8_t> water);

/// Builds the tile (`tiles::build_tile`), then its border, lake and salt-flat rasters, and
/// encodes them. Fails with the build's error, or with "assemblage de la tuile {z}/{x}/{y}
/// interrompu" (cause: the failure) when the rasters or the encoding end abnormally.
TerrainResult<std::string> tile_bytes(source::TerrariumSource& source, tiles::GeoTile tile,
                                      const tiles::TileInputs& inputs = {});

} // namespace terrain::payload
