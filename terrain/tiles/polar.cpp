// Polar edge rings read once per process, and the cap blend towards the pole heights.
#include "terrain/tiles/polar.hpp"

#include "terrain/tiles/mercator.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace terrain::tiles {

namespace {

/// Degrees between the Mercator edge and the pole.
constexpr double CAP_DEGREES = 4.948871220193411; // 90 − MAX_LATITUDE

} // namespace

TerrainResult<PolarRings> read_polar_rings(source::TerrariumSource& source) {
    std::vector<float> north;
    std::vector<float> south;
    north.reserve(POLAR_RING_SAMPLES);
    south.reserve(POLAR_RING_SAMPLES);
    for (std::uint32_t i = 0; i < 8; ++i) {
        auto top = source.tile(3, i, 0);
        if (!top) return std::unexpected(std::move(top.error()));
        auto bottom = source.tile(3, i, 7);
        if (!bottom) return std::unexpected(std::move(bottom.error()));
        for (std::uint32_t px = 0; px < source::TILE_SIZE; ++px) {
            north.push_back((*top)->at(px, 0));
            south.push_back((*bottom)->at(px, source::TILE_SIZE - 1));
        }
    }
    return PolarRings{Ring(north), Ring(south)};
}

TerrainResult<SharedRings> PolarRingsCell::get(source::TerrariumSource& source) {
    std::lock_guard lock(mutex_);
    if (rings_) return rings_;
    auto rings = read_polar_rings(source);
    if (!rings) return std::unexpected(std::move(rings.error()));
    rings_ = std::make_shared<const PolarRings>(std::move(*rings));
    return rings_;
}

TerrainResult<SharedRings> polar_rings(source::TerrariumSource& source) {
    // Never destroyed: tile builds on worker threads may still use it while the process ends.
    static auto* cell = new PolarRingsCell();
    return cell->get(source);
}

float polar_cap(double lat, double lon, float h, const PolarRings* rings) {
    if (std::fabs(lat) <= MAX_LATITUDE) return h;
    const double f = std::clamp((90.0 - std::fabs(lat)) / CAP_DEGREES, 0.0, 1.0);
    const Ring* ring = rings ? (lat > 0 ? &rings->north : &rings->south) : nullptr;
    if (ring && ring->period() > 0) {
        const double n = double(ring->period());
        const double p = (lon + 180.0) / 360.0 * n;
        const double w = std::clamp(0.5 * n * (1.0 - f) * (1.0 - f), 0.5, n / 2.0);
        const double mean = (ring->cumulative(p + w) - ring->cumulative(p - w)) / (2.0 * w);
        // Smoothstep from the data edge (1) to f = 0.85, about 85.79°, and beyond (0).
        const double r = std::clamp((f - 0.85) / 0.15000000000000002, 0.0, 1.0);
        const float t = float(r * r * (3.0 - 2.0 * r));
        h = h * t + (1.0f - t) * float(mean);
    }
    const float pole = lat > 0 ? NORTH_POLE_HEIGHT : SOUTH_POLE_HEIGHT;
    return float(f) * (h - pole) + pole;
}

} // namespace terrain::tiles
