// Terrarium PNG decoding: the colour encoding of elevation tiles turned into heights in metres.
#pragma once

#include "terrain/terrain_error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace terrain::source {

/// Height of one Terrarium pixel: R · 256 + G + B / 256 − 32768 metres (exact in a float).
inline float terrarium_height(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return float(std::int32_t(r) * 256 + g - 32768) + float(b) / 256.0f;
}

/// The 65,536 heights of a 256 × 256 Terrarium PNG, row-major from the north-west, decoded in one
/// pass without an intermediate image (interlaced ones excepted). Palette, low-depth and 16-bit
/// images are normalised to 8-bit channels and alpha is ignored. Fails with
/// the PNG decoder's message (bytes that are not a PNG, an empty entry), "png trop grand",
/// "taille de tuile inattendue {w}×{h}" or "type de couleur inattendu {type}" (grey images).
TerrainResult<std::vector<float>> decode_terrarium(std::span<const std::uint8_t> bytes);

} // namespace terrain::source
