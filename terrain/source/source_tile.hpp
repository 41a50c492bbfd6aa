// Decoded elevation source tiles and their address in the Web Mercator tiling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace terrain::source {

/// Side of a source tile in pixels.
inline constexpr std::uint32_t TILE_SIZE = 256;
/// Heights of one source tile.
inline constexpr std::size_t TILE_HEIGHTS = std::size_t{TILE_SIZE} * TILE_SIZE;

/// Address of one source tile: level, column from the west, row from the north.
struct SourceKey {
    std::uint8_t z = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool operator==(const SourceKey&) const = default;
};

struct SourceKeyHash {
    std::size_t operator()(const SourceKey& key) const noexcept {
        std::uint64_t packed = std::uint64_t(key.x) << 32 | key.y;
        return std::hash<std::uint64_t>{}(packed * 31 + key.z);
    }
};

/// One decoded tile: TILE_HEIGHTS heights in metres, row-major from the north-west corner
/// (pixel (px, py) at px + 256 · py). Never changes once made; shared by the cache and mosaics.
struct SourceTile {
    std::vector<float> heights;

    float at(std::uint32_t px, std::uint32_t py) const { return heights[px + TILE_SIZE * py]; }
};

} // namespace terrain::source
