// The active species list in memory: which candidates are on it, and the relegation that puts
// the candidates on the list first without dropping any.
#pragma once

#include "core/taxonomy/candidates.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace species_lists {

/// One species of a list.
struct ListItem {
    std::int64_t node_id = 0;
    std::string scientific_name;
};

/// `name` split at every run of Unicode white space and joined with one blank (ends trimmed).
/// Never fails; malformed bytes become U+FFFD.
std::string collapse_white_space(std::string_view name);

/// The matching key of a scientific name: white-space runs collapsed to one blank, trimmed, and
/// lower-cased with full Unicode rules (accents and punctuation kept).
std::string norm_name(std::string_view name);

/// The items kept for storage: non-blank names, the first item of each node id, in order.
std::vector<ListItem> unique_list_items(std::span<const ListItem> items);

class ActiveList {
public:
    static ActiveList from_items(std::int64_t id, std::string name,
                                 std::span<const ListItem> items);
    /// On the list by node id, else by normalised scientific name.
    bool contains(std::int64_t node_id, std::string_view scientific_name) const;

    std::int64_t id = 0;
    std::string name;
    std::size_t count = 0;
    std::unordered_set<std::int64_t> nodes;
    std::unordered_set<std::string> names;
};

/// The candidates' new order as (index, relegated) pairs: those on the list first, then the
/// others, each group in the given order.
std::vector<std::pair<std::size_t, bool>>
relegate(std::span<const taxonomy::ResolvedCandidate> candidates, const ActiveList& list);

} // namespace species_lists
