// The 1° cell index: coordinates beyond the globe land in the edge cells.
#include "terrain/vector/cell_index.hpp"

#include <algorithm>
#include <cmath>

namespace terrain::vector {

namespace {

/// floor(value) as an unsigned cell number: negative values and NaN give 0, large ones `cap`.
std::uint32_t cell_of(double value, std::uint32_t cap) {
    double v = std::floor(value);
    // The negated test also catches NaN, whose comparisons are false; casting NaN or a negative
    // number below would be undefined.
    if (!(v > 0)) return 0;
    return v >= cap ? cap : static_cast<std::uint32_t>(v);
}

struct Range {
    std::uint32_t row0, row1, col0, col1;
};

// The shifts make both axes start at 0: latitude -33.4 gives row 56, and longitude 180 gives 360,
// clamped to column 359. Longitudes are not wrapped, so 190 also lands in column 359.
Range range_of(const Bounds& b) {
    return {cell_of(b.min_lat + 90, CellIndex::rows - 1),
            cell_of(b.max_lat + 90, CellIndex::rows - 1),
            cell_of(b.min_lon + 180, CellIndex::columns - 1),
            cell_of(b.max_lon + 180, CellIndex::columns - 1)};
}

} // namespace

CellIndex::CellIndex() : cells_(std::size_t{columns} * rows) {}

void CellIndex::insert(std::uint32_t item, const Bounds& bounds) {
    // An item is stored once in each cell it covers, so a wide outline sits in many lists.
    Range r = range_of(bounds);
    for (std::uint32_t row = r.row0; row <= r.row1 && r.col0 <= r.col1; ++row)
        for (std::uint32_t col = r.col0; col <= r.col1; ++col)
            cells_[std::size_t{row} * columns + col].push_back(item);
}

std::vector<std::uint32_t> CellIndex::query(const Bounds& bounds) const {
    Range r = range_of(bounds);
    std::vector<std::uint32_t> out;
    for (std::uint32_t row = r.row0; row <= r.row1 && r.col0 <= r.col1; ++row)
        for (std::uint32_t col = r.col0; col <= r.col1; ++col) {
            const auto& cell = cells_[std::size_t{row} * columns + col];
            out.insert(out.end(), cell.begin(), cell.end());
        }
    // Sorting must come first, because unique removes only neighbouring repeats, and an item
    // spanning several queried cells is collected once from each.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace terrain::vector
