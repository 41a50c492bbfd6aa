// Re-importing a thesaurus: the fresh leaves replace the saved ones, keeping the user's manual
// choices, also for keywords that only moved to another branch.
#pragma once

#include "core/thesaurus/mapped_leaf.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace thesaurus {

/// What a merge changed.
struct MergeStats {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::uint64_t moved = 0;
    std::uint64_t kept_manual = 0;
    friend bool operator==(const MergeStats&, const MergeStats&) = default;
};

/// {"added", "removed", "moved", "kept_manual"} in this order.
void to_json(nlohmann::ordered_json& out, const MergeStats& stats);

struct MergeResult {
    std::vector<MappedLeaf> leaves;
    MergeStats stats;
};

/// Makes `fresh` the user's choice of `saved`: status and method manual, its taxon, no warning.
void carry_manual(MappedLeaf& fresh, const MappedLeaf& saved);

/// The fresh leaves, in order, with the manual choices of saved leaves at the same path key or
/// of the one saved leaf that moved there; never fails.
MergeResult merge_reimport(const std::vector<MappedLeaf>& saved, std::vector<MappedLeaf> fresh);

} // namespace thesaurus
