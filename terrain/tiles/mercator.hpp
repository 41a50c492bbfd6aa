// Web Mercator global pixel coordinates and the texel neighbourhoods (stencils) that the mosaic
// samplers read.
#pragma once

#include <array>
#include <cstdint>

namespace terrain::tiles {

/// Global pixel coordinates at one level: x eastward from 180° W, y southward from the north edge.
struct PixelPoint {
    double x = 0;
    double y = 0;
};

/// One texel of the world grid at one level, 0 <= x, y < world_size(z).
struct Texel {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    bool operator==(const Texel&) const = default;
};

/// Latitude of the north edge of the Web Mercator world.
inline constexpr double MAX_LATITUDE = 85.05112877980659;

/// Width and height of the world in texels at level z (256 · 2^z); z is at most 30.
std::int64_t world_size(std::uint8_t z);

/// Global pixel coordinates of (lon, lat) at level z. The latitude is clamped to the Mercator
/// range; the longitude is not wrapped (x may fall outside [0, W)). Never fails.
PixelPoint mercator_pixel(double lon, double lat, std::uint8_t z);

/// The four texels a bilinear sample at (x, y) reads: (X0, Y0), (X1, Y0), (X0, Y1), (X1, Y1), with
/// columns wrapped around the world and rows clamped at the poles.
std::array<Texel, 4> bilinear_stencil(std::uint8_t z, double x, double y);

/// The 16 texels a bicubic sample at (x, y) reads, row by row from the north.
std::array<Texel, 16> bicubic_stencil(std::uint8_t z, double x, double y);

/// floor(v) as a signed 64-bit integer, saturating; not-a-number gives 0.
std::int64_t floor_to_int(double v);

/// Euclidean remainder of a column in [0, w).
inline std::uint64_t wrap_column(std::int64_t column, std::int64_t w) {
    std::int64_t r = column % w;
    return std::uint64_t(r < 0 ? r + w : r);
}

/// A row clamped to [0, w − 1].
inline std::uint64_t clamp_row(std::int64_t row, std::int64_t w) {
    return std::uint64_t(row < 0 ? 0 : row >= w ? w - 1 : row);
}

} // namespace terrain::tiles
