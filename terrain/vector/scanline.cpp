// Crossing lists per row, paired into covered spans.
#include "terrain/vector/scanline.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace terrain::vector {

namespace {

/// A non-negative whole number as an index: NaN and negative values give 0.
std::uint32_t saturate(float value, std::uint32_t cap) {
    if (!(value > 0)) return 0;
    // Comparing before the cast keeps it in range, infinity included.
    return value >= static_cast<float>(cap) ? cap : static_cast<std::uint32_t>(value);
}

/// IEEE total order of floats (NaN sorted by its sign bit to either end).
std::int32_t total_key(float value) {
    auto bits = std::bit_cast<std::int32_t>(value);
    // For a negative value the shifts make a mask of the low 31 bits, and flipping them reverses
    // the order by magnitude, so -2 sorts below -1. Positive values are unchanged.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

} // namespace

std::vector<Span> spans(std::span<const ProjectedRing> rings, std::uint32_t n) {
    std::vector<std::vector<float>> crossings(n);
    for (const ProjectedRing& ring : rings)
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            GridPoint a = ring[i], b = ring[i + 1];
            // Also keeps the division below from having a zero divisor.
            if (a.y == b.y) continue;
            // Taking the ceiling at both ends counts a shared vertex once: edges from y 2 to 5 and
            // from 5 to 9 cross rows 2 to 4 and 5 to 8.
            std::uint32_t first = saturate(std::ceil(std::fmin(a.y, b.y)), n);
            std::uint32_t end = std::min(saturate(std::ceil(std::fmax(a.y, b.y)), n), n);
            for (std::uint32_t y = first; y < end; ++y)
                crossings[y].push_back((static_cast<float>(y) - a.y) * (b.x - a.x) / (b.y - a.y) +
                                       a.x);
        }
    std::vector<Span> out;
    for (std::uint32_t y = 0; y < n; ++y) {
        auto& row = crossings[y];
        // Plain < is no valid ordering for std::sort once a NaN is present; the integer keys
        // always are.
        std::sort(row.begin(), row.end(),
                  [](float l, float r) { return total_key(l) < total_key(r); });
        for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
            // Crossings at 2.3 and 6 cover columns 3 to 5. A pair at 2.3 and 2.8 holds no sample:
            // both round up to 3 and the span is dropped.
            std::uint32_t begin = saturate(std::ceil(row[i]), n);
            std::uint32_t end = saturate(std::ceil(row[i + 1]), n);
            if (begin < end) out.push_back({y, begin, end});
        }
    }
    return out;
}

void scanline(std::span<const ProjectedRing> rings, std::uint32_t n, ScanTarget& target) {
    constexpr std::size_t row_length = 145;
    for (const Span& s : spans(rings, n))
        for (std::uint32_t c = s.begin; c < s.end; ++c) {
            std::size_t at = s.row * row_length + c;
            // The index only grows along a span, so the rest of it would lie outside too.
            if (at >= target.grid.size()) break;
            target.grid[at] = target.value;
            // Never cleared here, so one target can gather the result of several fills.
            target.touched = true;
        }
}

} // namespace terrain::vector
