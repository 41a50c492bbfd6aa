// The band keeps distance work to the samples near each segment.
#include "terrain/vector/distance_band.hpp"

#include <algorithm>
#include <cmath>

namespace terrain::vector {

namespace {

std::uint32_t index_of(float value) {
    return value > 0 ? static_cast<std::uint32_t>(value) : 0; // NaN and negatives give 0
}

} // namespace

void distance_band(std::uint32_t n, GridPoint a, GridPoint b, float band, std::span<float> grid,
                   unsigned channel, unsigned channels) {
    // With n at 0, n - 1 would wrap around.
    if (n == 0) return;
    const float m = static_cast<float>(n - 1);
    const float min_x = std::fmin(a.x, b.x), max_x = std::fmax(a.x, b.x);
    const float min_y = std::fmin(a.y, b.y), max_y = std::fmax(a.y, b.y);
    // Past this test the widened box reaches the grid, so clamping below trims it instead of
    // pulling a distant segment onto the edge.
    if (min_y - band > m || min_x - band > m || max_x + band < 0 || max_y + band < 0) return;
    // Rounding outward keeps partly reached rows: y from 3.2 to 5.1 with band 2 covers rows 1 to
    // 8.
    const std::uint32_t row0 = index_of(std::floor(std::fmax(min_y - band, 0.0f)));
    const std::uint32_t row1 = std::min(index_of(std::ceil(std::fmin(max_y + band, m))), n - 1);
    const std::uint32_t col0 = index_of(std::floor(std::fmax(min_x - band, 0.0f)));
    const std::uint32_t col1 = std::min(index_of(std::ceil(std::fmin(max_x + band, m))), n - 1);
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length2 = dx * dx + dy * dy;
    for (std::uint32_t r = row0; r <= row1; ++r)
        for (std::uint32_t c = col0; c <= col1; ++c) {
            const float px = static_cast<float>(c) - a.x, py = static_cast<float>(r) - a.y;
            float ex = px, ey = py;
            // A zero-length segment skips the division and keeps the offset from a.
            if (length2 > 0) {
                // t is the nearest point's place along the segment, clamped to its ends. From (0,
                // 0) to (4, 0), sample (6, 2) has t = 1.5, cut to 1, which leaves the offset (2,
                // 2) and a distance of about 2.83.
                const float t = std::clamp((px * dx + py * dy) / length2, 0.0f, 1.0f);
                ex -= t * dx;
                ey -= t * dy;
            }
            const float d = std::sqrt(ex * ex + ey * ey);
            float& cell = grid[(std::size_t{r} * n + c) * channels + channel];
            // Only ever lowers the cell, so the grid must be filled with a start value beforehand,
            // and segments may come in any order.
            cell = std::fmin(cell, d);
        }
}

void ring_distances(std::span<const ProjectedRing> rings, std::uint32_t n, float band,
                    std::span<float> grid) {
    // Edges join consecutive points only; nothing links the last point to the first, so a closed
    // ring must repeat its first point. Writing i + 1 < size also keeps an empty ring from
    // wrapping.
    for (const ProjectedRing& ring : rings)
        for (std::size_t i = 0; i + 1 < ring.size(); ++i)
            distance_band(n, ring[i], ring[i + 1], band, grid, 0, 1);
}

} // namespace terrain::vector
