// Ranges of the context prior: all cells and the populated core.
#include "core/context_prior/context_prior.hpp"

#include <algorithm>

namespace context_prior {

// Builds a species' two cell sets from its counts and finds ranges by exact name.
Range Range::from_counts(const std::vector<std::pair<std::int32_t, std::uint32_t>>& counts) {
    auto sorted = counts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        // Equal counts fall back to the cell key, so the core does not depend on input order.
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    double total = 0.0;
    for (const auto& [cell, count] : sorted) total += static_cast<double>(count);
    total = std::max(total, 1.0);
    Range range;
    double running = 0.0;
    for (const auto& [cell, count] : sorted) {
        range.core.insert(cell);
        running += static_cast<double>(count);
        // Tested after the insertion: counts 90, 6 and 4 reach 0.90, then 0.96, so the core holds
        // two cells. If every count is 0, it holds all cells.
        if (running / total >= 0.95) break;
    }
    for (const auto& [cell, count] : counts) range.cells.insert(cell);
    return range;
}

const Range* RangeMap::range(std::string_view name) const {
    auto it = ranges.find(std::string(name));
    return it == ranges.end() ? nullptr : &it->second;
}

} // namespace context_prior
