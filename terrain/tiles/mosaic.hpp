// Mosaics: the decoded source tiles of one level that a relief tile needs, with bilinear and
// bicubic samplers over global pixel coordinates, and their concurrent fetch from the source.
#pragma once

#include "terrain/source/terrarium_source.hpp"
#include "terrain/terrain_error.hpp"
#include "terrain/tiles/mercator.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>

namespace terrain::tiles {

/// Read-only once built; holds shared references to cached tiles, never copies.
class Mosaic {
public:
    /// Tiles by key (column << 32 | row), see tile_key.
    using Tiles = std::unordered_map<std::uint64_t, source::SharedTile>;

    Mosaic(std::uint8_t zoom, Tiles tiles);

    static std::uint64_t tile_key(std::uint32_t column, std::uint32_t row) {
        return std::uint64_t(column) << 32 | row;
    }

    std::uint8_t zoom() const { return zoom_; }
    const Tiles& tiles() const { return tiles_; }

    /// Height of texel (X, Y). A texel outside the mosaic's tiles is a programming error: it
    /// fails an assertion in debug builds and reads 0 otherwise.
    float texel(std::uint64_t x, std::uint64_t y) const;

    /// The four texels a bilinear sample at (x, y) reads at `zoom`, see bilinear_stencil.
    static std::array<Texel, 4> texels(std::uint8_t zoom, double x, double y) {
        return bilinear_stencil(zoom, x, y);
    }

    /// Bilinear height at global pixel (x, y): a texel centre gives that texel; continuous across
    /// tile borders and the antimeridian, rows clamped at the poles.
    float sample(double x, double y) const;

    /// Catmull-Rom bicubic height at (x, y) over the 16 texels of bicubic_stencil; not clamped.
    float sample_cubic(double x, double y) const;

private:
    std::uint8_t zoom_;
    Tiles tiles_;
};

/// Fetches, in parallel, every distinct source tile that the texels lie in. Fails with the first
/// error of a tile request (the fetches not yet started are dropped); no mosaic then.
TerrainResult<Mosaic> fetch_mosaic(source::TerrariumSource& source, std::uint8_t zoom,
                                   std::span<const Texel> texels);

} // namespace terrain::tiles
