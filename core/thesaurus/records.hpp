// Records shared by the thesaurus matcher, merge and routes: taxon candidates, the matcher's
// verdict, JSON of mapped leaves, and the pairing of leaves with verdicts.
#pragma once

#include "core/common/result.hpp"
#include "core/thesaurus/leaves.hpp"
#include "core/thesaurus/mapped_leaf.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thesaurus {

/// One taxon a name may stand for, as the taxonomy lookup proposes it.
struct ThesaurusCandidate {
    std::string scientific;
    std::string order;
    std::optional<std::string> form;
    std::int64_t node_id = 0;
    bool exact = false;
    friend bool operator==(const ThesaurusCandidate&, const ThesaurusCandidate&) = default;
};

/// Same species and same form (both absent or equal).
inline bool same_taxon(const ThesaurusCandidate& a, const ThesaurusCandidate& b) {
    return a.scientific == b.scientific && a.form == b.form;
}

/// The matcher's verdict on one leaf.
struct Resolution {
    std::vector<ThesaurusCandidate> alternatives;
    std::optional<ThesaurusCandidate> candidate;
    std::optional<std::string> warning;
    std::optional<ThesaurusCandidate> suggestion;
    LeafStatus status = LeafStatus::unresolved;
    std::optional<MatchMethod> method;

    /// Unresolved with warning "ambiguous", the candidates as alternatives and `suggestion`.
    static Resolution ambiguous(std::optional<ThesaurusCandidate> suggestion,
                                const std::vector<ThesaurusCandidate>& candidates);
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

/// Leaves paired with their verdicts by position (as many as the shorter list), each carrying
/// `source`. Never fails.
std::vector<MappedLeaf> to_mapped(const std::vector<ThesaurusLeaf>& leaves,
                                  const std::vector<Resolution>& verdicts, const std::string& source);

/// Keyword paths of the resolved or manual leaves whose scientific name is one of `names`,
/// sorted, each once. Never fails.
std::vector<std::vector<std::string>> paths_for(const std::vector<MappedLeaf>& leaves,
                                                const std::vector<std::string>& names);

/// Status and method read from their JSON texts; an unknown text is an error naming it and
/// listing the valid ones.
Result<LeafStatus> status_from_text(std::string_view text);
Result<MatchMethod> method_from_text(std::string_view text);

/// JSON of the records, keys in declaration order, absent values as null.
void to_json(nlohmann::ordered_json& out, const Alternative& alternative);
void to_json(nlohmann::ordered_json& out, const MappedLeaf& leaf);
/// A leaf read from JSON: a missing "pathKey", "segments" or "status", or a member of the wrong
/// type, is an error naming the key; unknown keys are ignored.
Result<MappedLeaf> mapped_leaf_from_json(const nlohmann::json& value);
/// An alternative read from JSON: "nodeId" and "scientific" are required.
Result<Alternative> alternative_from_json(const nlohmann::json& value);

} // namespace thesaurus
