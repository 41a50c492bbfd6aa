// Horizon ambient occlusion over a grid of shading heights.
#include "terrain/ao/horizon_ao.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace terrain::ao {
namespace {

struct Direction {
    int dc;
    int dr; ///< 1 is one row southward
};

constexpr Direction DIRECTIONS[8] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                     {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

} // namespace

// For each inner vertex, keeps the steepest upward slope t found within m samples in each
// direction. t / sqrt(t² + 1) is the sine of that horizon angle, and the eight sines are averaged
// into the occlusion.
std::vector<std::uint8_t> horizon_ao(std::span<const float> heights, std::size_t n, std::size_t m,
                                     std::span<const float> dx, float dy) {
    // The comparison comes first because n - 2 * m is unsigned and would wrap to a huge size on a
    // grid narrower than its two margins.
    std::size_t inner = n > 2 * m ? n - 2 * m : 0;
    bool sized = heights.size() >= n * n && dx.size() >= n;
    assert(sized && "a height per vertex and a column spacing per row");
    if (m < 1) return std::vector<std::uint8_t>(n * n, 255);
    std::vector<std::uint8_t> out(inner * inner, 255);
    if (!sized) return out;

    std::uint8_t* next = out.data();
    for (std::size_t r = m; r + m < n; ++r) {
        // The one metre floor keeps the east and west steps, which divide the slopes below, from
        // reaching zero.
        float sx = std::max(dx[r], 1.0f);
        float steps[8];
        for (std::size_t d = 0; d < 8; ++d) {
            float along_rows = float(DIRECTIONS[d].dr) * dy;
            float along_columns = float(DIRECTIONS[d].dc) * sx;
            steps[d] = std::sqrt(along_rows * along_rows + along_columns * along_columns);
        }
        for (std::size_t c = m; c + m < n; ++c) {
            float h0 = heights[r * n + c];
            float sum = 0.0f;
            for (std::size_t d = 0; d < 8; ++d) {
                // Signed, since northward and westward strides are negative: with n = 260,
                // direction {-1, 1} gives 259 and {1, -1} gives -259. The margin m keeps all k
                // strides inside the grid.
                const std::ptrdiff_t stride =
                    std::ptrdiff_t(DIRECTIONS[d].dr) * std::ptrdiff_t(n) + DIRECTIONS[d].dc;
                const float* at = &heights[r * n + c];
                // Starting from zero means lower ground never counts, so a summit or a plain stays
                // at 255.
                float t = 0.0f;
                for (std::size_t k = 1; k <= m; ++k) {
                    float slope = (at[std::ptrdiff_t(k) * stride] - h0) / (float(k) * steps[d]);
                    if (slope > t) t = slope; // a slope that is not a number leaves t unchanged
                }
                sum += std::isinf(t) ? 1.0f : t / std::sqrt(t * t + 1.0f); // a wall: straight up
            }
            // A slope of 1 in all eight directions gives sines of 0.707, an occlusion of 0.293 and
            // the byte 75.
            float occlusion = std::clamp(1.0f - sum / 8.0f, 0.0f, 1.0f);
            *next++ = std::uint8_t(std::clamp(std::lround(occlusion * 255.0f), 0l, 255l));
        }
    }
    return out;
}

} // namespace terrain::ao
