// Web Mercator mapping and sampler stencils.
#include "terrain/tiles/mercator.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace terrain::tiles {

// Maps degrees to global pixels, and pixels to the texels a sample reads. Both stencils floor the
// position, then wrap columns and clamp rows, so each texel lies inside the world. The tile build
// lists texels to fetch through the same stencils the samplers read with, so a change here reaches
// both sides.
std::int64_t world_size(std::uint8_t z) {
    assert(z <= 30 && "levels stop at 30");
    return std::int64_t{256} << z;
}

PixelPoint mercator_pixel(double lon, double lat, std::uint8_t z) {
    // The tangent grows without bound towards a pole; the clamp keeps y finite there. At level 0,
    // longitude 0 and latitude 0 give (128, 128).
    lat = std::clamp(lat, -MAX_LATITUDE, MAX_LATITUDE);
    double w = std::ldexp(256.0, z);
    double x = (lon + 180.0) / 360.0 * w;
    double y =
        w * ((std::asinh(std::tan(lat * 0.017453292519943295)) / -3.141592653589793 + 1.0) * 0.5);
    return {x, y};
}

std::int64_t floor_to_int(double v) {
    if (std::isnan(v)) return 0;
    double f = std::floor(v);
    if (f <= double(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    // The limit rounds up to 2^63 as a double, so >= also catches that value, whose cast would be
    // undefined.
    if (f >= double(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(f);
}

namespace {

/// v + d, saturating, for rows next to a saturated floor.
std::int64_t offset(std::int64_t v, std::int64_t d) {
    std::int64_t out;
    if (__builtin_add_overflow(v, d, &out)) {
        return d < 0 ? std::numeric_limits<std::int64_t>::min()
                     : std::numeric_limits<std::int64_t>::max();
    }
    return out;
}

} // namespace

std::array<Texel, 4> bilinear_stencil(std::uint8_t z, double x, double y) {
    std::int64_t w = world_size(z);
    // Texel centres lie at half coordinates: x = 0.25 at level 0 floors to -1, giving columns 255
    // and 0.
    std::int64_t fx0 = floor_to_int(x - 0.5);
    std::int64_t fy0 = floor_to_int(y - 0.5);
    // The neighbour column is taken from the wrapped one, which cannot overflow.
    std::uint64_t x0 = wrap_column(fx0, w);
    std::uint64_t x1 = wrap_column(std::int64_t(x0) + 1, w);
    std::uint64_t y0 = clamp_row(fy0, w);
    std::uint64_t y1 = clamp_row(offset(fy0, 1), w);
    return {Texel{x0, y0}, Texel{x1, y0}, Texel{x0, y1}, Texel{x1, y1}};
}

std::array<Texel, 16> bicubic_stencil(std::uint8_t z, double x, double y) {
    std::int64_t w = world_size(z);
    std::int64_t column0 = std::int64_t(wrap_column(floor_to_int(x - 0.5), w));
    std::int64_t fy0 = floor_to_int(y - 0.5);
    std::array<Texel, 16> out;
    for (int j = 0; j < 4; ++j) {
        // The floored row is the second of the four: y = 0.5 reads rows 0, 0, 1 and 2.
        std::uint64_t row = clamp_row(offset(fy0, j - 1), w);
        for (int i = 0; i < 4; ++i)
            out[std::size_t(j * 4 + i)] = Texel{wrap_column(column0 - 1 + i, w), row};
    }
    return out;
}

} // namespace terrain::tiles
