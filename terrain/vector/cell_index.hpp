// A coarse index of outlines by 1° × 1° cells: which items may lie near a tile.
#pragma once

#include "terrain/vector/geometry.hpp"

#include <cstdint>
#include <vector>

namespace terrain::vector {

/// 360 × 180 lists of item numbers (positions in the owner's list); cell (row r, column c) is
/// list r × 360 + c with c = floor(lon + 180), r = floor(lat + 90), clamped to the grid.
/// Filled once, then shared read-only between threads.
class CellIndex {
public:
    static constexpr std::uint32_t columns = 360;
    static constexpr std::uint32_t rows = 180;

    /// An index with every cell empty. Never fails.
    CellIndex();

    /// Adds `item` to every cell the bounds touch; nothing when a maximum lies below its
    /// minimum. Never fails.
    void insert(std::uint32_t item, const Bounds& bounds);

    /// The items of the cells the bounds touch, ascending and without repeats: candidates that
    /// the caller tests against their own bounds. Never fails.
    std::vector<std::uint32_t> query(const Bounds& bounds) const;

private:
    std::vector<std::vector<std::uint32_t>> cells_;
};

} // namespace terrain::vector
