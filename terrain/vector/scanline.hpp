// Even-odd filling of projected rings, row by row: the covered spans of a grid and the
// scanline fill of a 145-sample height grid.
#pragma once

#include "terrain/vector/geometry.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace terrain::vector {

/// Columns [begin, end) of one row covered by a fill.
struct Span {
    std::uint32_t row = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    bool operator==(const Span&) const = default;
};

/// The covered spans of rows 0 to n − 1 for the rings filled even-odd together: an edge crosses
/// row y when min y ≤ y < max y, horizontal edges none, an unpaired last crossing is ignored;
/// columns are clamped to [0, n]. Rings are taken as closed in the data. Never fails.
std::vector<Span> spans(std::span<const ProjectedRing> rings, std::uint32_t n);

/// Where `scanline` writes: a grid whose rows are 145 samples long, the value to set, and a
/// flag set once any sample was written.
struct ScanTarget {
    std::span<float> grid;
    float value = 0;
    bool touched = false;
};

/// Sets every sample of rows 0 to n − 1 inside the rings (even-odd) to the target's value, on
/// rows of 145 samples; spans outside the grid are skipped. Never fails.
void scanline(std::span<const ProjectedRing> rings, std::uint32_t n, ScanTarget& target);

} // namespace terrain::vector
