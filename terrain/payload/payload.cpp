// Payload assembly: water channels, the byte layout, and the build of one payload.
#include "terrain/payload/payload.hpp"

#include "terrain/tiles/build_tile.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

namespace terrain::payload {

namespace {

// Turns one relief tile into a single byte string. tile_bytes builds the mesh, rasterize draws the
// border and water rasters, and encode appends the blocks in a fixed order. The buffer holds no
// offsets or tags, so a reader can place a block only from the header's sides and the order of the
// writes: moving a put call changes the format.
static_assert(std::endian::native == std::endian::little,
              "the payload is copied from memory in little-endian order");

/// Intervals per side of the mesh.
constexpr std::uint32_t MESH_INTERVALS = 128;

void put(std::string& out, const void* data, std::size_t bytes) {
    out.append(static_cast<const char*>(data), bytes);
}

// The width written is sizeof T, so the argument's type is part of the format: a 64-bit value
// would shift all the bytes after it.
template <class T> void put_value(std::string& out, T value) {
    put(out, &value, sizeof value);
}

/// The border raster and water raster of a tile.
struct Rasters {
    std::vector<std::uint8_t> border;
    std::vector<std::uint8_t> water;
};

Rasters rasterize(tiles::GeoTile tile, const tiles::TileInputs& inputs) {
    Rasters out;
    out.border = borders::rasterize(tile, inputs.borders());
    out.water = water_channels(lakes::rasterize(tile, inputs.lakes()),
                               salt::rasterize(tile, inputs.salt()));
    return out;
}

} // namespace

std::vector<std::uint8_t> water_channels(const std::optional<std::vector<std::uint8_t>>& lakes,
                                         const std::optional<std::vector<std::uint8_t>>& salt) {
    if (!lakes && !salt) return {};
    static const std::vector<std::uint8_t> none(CHANNEL_BYTES, 0);
    // Both names are references, so neither the caller's channel nor the shared zeros are copied.
    // Lakes {7, 9} with flats {1, 2} give 7, 1, 9, 2; with flats absent they give 7, 0, 9, 0.
    const std::vector<std::uint8_t>& lake = lakes ? *lakes : none;
    const std::vector<std::uint8_t>& flat = salt ? *salt : none;
    const std::size_t pixels = std::min(lake.size(), flat.size());
    std::vector<std::uint8_t> out;
    out.reserve(2 * pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        out.push_back(lake[i]);
        out.push_back(flat[i]);
    }
    return out;
}

std::string encode(const tiles::TerrainTile& tile, std::span<const std::uint8_t> border,
                   std::span<const std::uint8_t> water) {
    std::string out;
    // 13 bytes per height: three floats (height, east slope, north slope) and one occlusion byte,
    // given four arrays of equal length.
    out.reserve(HEADER_BYTES + 13 * tile.heights.size() + border.size() + water.size());
    put_value(out, MESH_INTERVALS);
    put_value(out, tile.lowest);
    put_value(out, tile.highest);
    put_value(out, RASTER_SIDE);
    // Side 0 tells the reader that the payload ends after the border raster.
    put_value(out, water.empty() ? std::uint32_t{0} : RASTER_SIDE);
    put(out, tile.heights.data(), tile.heights.size() * sizeof(float));
    put(out, tile.east_slopes.data(), tile.east_slopes.size() * sizeof(float));
    put(out, tile.north_slopes.data(), tile.north_slopes.size() * sizeof(float));
    put(out, tile.occlusion.data(), tile.occlusion.size());
    put(out, border.data(), border.size());
    put(out, water.data(), water.size());
    return out;
}

TerrainResult<std::string> tile_bytes(source::TerrariumSource& source, tiles::GeoTile tile,
                                      const tiles::TileInputs& inputs) {
    auto terrain = tiles::build_tile(source, tile, inputs);
    if (!terrain) return std::unexpected(std::move(terrain.error()));
    // A failed build has already returned its own error unchanged; from here an exception, such as
    // a failed allocation, becomes an error result naming the tile.
    try {
        Rasters rasters = rasterize(tile, inputs);
        return encode(*terrain, rasters.border, rasters.water);
    } catch (const std::exception& e) {
        return std::unexpected(TerrainError{e.what(), {}}.wrapped(
            fmt::format("assemblage de la tuile {}/{}/{} interrompu", tile.z, tile.x, tile.y)));
    }
}

} // namespace terrain::payload
