// Relief tile build: mosaics fetched for the sample stencils, then one pass of arithmetic.
#include "terrain/tiles/build_tile.hpp"

#include "terrain/tiles/mercator.hpp"
#include "terrain/tiles/mosaic.hpp"
#include "terrain/tiles/sample_grid.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace terrain::tiles {

namespace {

/// The level whose ice mosaic smooths ice surfaces.
constexpr std::uint8_t ICE_LEVEL = 4;
/// The lowest source level that gets ice smoothing.
constexpr std::uint8_t FIRST_ICE_SOURCE_LEVEL = 5;

/// Appends the texels of a stencil that lie in another source tile than the last texel kept:
/// the fetch needs one texel per tile, and neighbouring samples mostly share their tiles.
template <std::size_t N>
void add_stencil(std::vector<Texel>& texels, const std::array<Texel, N>& stencil) {
    for (const Texel& t : stencil) {
        const bool same_tile =
            !texels.empty() && texels.back().x >> 8 == t.x >> 8 && texels.back().y >> 8 == t.y >> 8;
        if (!same_tile) texels.push_back(t);
    }
}

/// The ice weights of the samples and the level-4 pixels of those with a weight above 0.
struct IceBlend {
    std::vector<float> weights;
    std::vector<std::pair<std::size_t, PixelPoint>> pixels; ///< sample index, level-4 pixel
    Mosaic mosaic;
};

TerrainResult<std::optional<IceBlend>> fetch_ice(source::TerrariumSource& source,
                                                 const std::vector<GeoPoint>& positions,
                                                 GeoTile tile, const TileInputs& inputs) {
    auto weights = ice::surface_weights(tile, inputs.ice());
    if (!weights) return std::nullopt;
    std::vector<std::pair<std::size_t, PixelPoint>> pixels;
    std::vector<Texel> texels;
    for (std::size_t k = 0; k < GRID_SAMPLES; ++k) {
        if (!((*weights)[k] > 0.0f)) continue;
        const PixelPoint p = mercator_pixel(positions[k].lon, positions[k].lat, ICE_LEVEL);
        pixels.emplace_back(k, p);
        add_stencil(texels, bicubic_stencil(ICE_LEVEL, p.x, p.y));
    }
    auto mosaic = fetch_mosaic(source, ICE_LEVEL, texels);
    if (!mosaic) return std::unexpected(std::move(mosaic.error()));
    return IceBlend{std::move(*weights), std::move(pixels), std::move(*mosaic)};
}

/// Steps that cannot fail except abnormally: sampling, blends, cap, layers, derivation.
TerrainTile compute(GeoTile tile, const std::vector<GeoPoint>& positions,
                    const std::vector<PixelPoint>& pixels, const Mosaic& base,
                    const std::optional<IceBlend>& ice, const PolarRings* rings,
                    const TileInputs& inputs) {
    std::vector<float> h(GRID_SAMPLES);
    for (std::size_t k = 0; k < GRID_SAMPLES; ++k)
        h[k] = base.sample(pixels[k].x, pixels[k].y);
    if (ice) {
        for (const auto& [k, p] : ice->pixels) {
            const float c = ice->mosaic.sample_cubic(p.x, p.y);
            h[k] = (c - h[k]) * ice->weights[k] + h[k];
        }
    }
    for (std::size_t k = 0; k < GRID_SAMPLES; ++k)
        h[k] = polar_cap(positions[k].lat, positions[k].lon, h[k], rings);
    land::raise_depressions(tile, h, inputs.land);
    lakes::flatten(tile, h, inputs.lakes());
    return derive(tile, h);
}

TerrainResult<TerrainTile> build(source::TerrariumSource& source, GeoTile tile,
                                 const TileInputs& inputs) {
    const std::uint8_t src = tile.source_zoom(source.max_zoom().value_or(0));
    const std::vector<GeoPoint> positions = sample_positions(tile);
    std::vector<PixelPoint> pixels;
    pixels.reserve(GRID_SAMPLES);
    std::vector<Texel> texels;
    for (const GeoPoint& p : positions) {
        const PixelPoint pixel = mercator_pixel(p.lon, p.lat, src);
        pixels.push_back(pixel);
        add_stencil(texels, Mosaic::texels(src, pixel.x, pixel.y));
    }
    auto base = fetch_mosaic(source, src, texels);
    if (!base) return std::unexpected(std::move(base.error()));

    std::optional<IceBlend> ice;
    if (src >= FIRST_ICE_SOURCE_LEVEL) {
        auto fetched = fetch_ice(source, positions, tile, inputs);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        ice = std::move(*fetched);
    }

    SharedRings rings;
    const bool past_mercator = std::any_of(positions.begin(), positions.end(), [](GeoPoint p) {
        return std::fabs(p.lat) > MAX_LATITUDE;
    });
    if (past_mercator) {
        auto got = inputs.rings(source);
        if (!got) return std::unexpected(std::move(got.error()));
        rings = std::move(*got);
    }
    return compute(tile, positions, pixels, *base, ice, rings.get(), inputs);
}

} // namespace

TerrainResult<TerrainTile> build_tile(source::TerrariumSource& source, GeoTile tile,
                                      const TileInputs& inputs) {
    // A failure that is no error value (out of memory) ends this tile only.
    try {
        return build(source, tile, inputs);
    } catch (const std::exception& e) {
        return std::unexpected(TerrainError{e.what(), {}}.wrapped(
            fmt::format("calcul de la tuile {}/{}/{} interrompu", tile.z, tile.x, tile.y)));
    }
}

} // namespace terrain::tiles
