// A leaf of the photographer's keyword thesaurus with the species it maps to, as stored and
// read back by the thesaurus store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thesaurus {

enum class LeafStatus { resolved, manual, unresolved, not_species };
enum class MatchMethod { exact, normalized, sibling, spelling, manual };

/// Another species a leaf might mean.
struct Alternative {
    std::int64_t node_id = 0;
    std::string scientific;
    std::optional<std::string> form;
    friend bool operator==(const Alternative&, const Alternative&) = default;
};

struct MappedLeaf {
    std::string path_key;
    std::vector<std::string> segments;
    std::vector<std::string> synonyms;
    LeafStatus status = LeafStatus::unresolved;
    std::optional<MatchMethod> method;
    std::optional<std::int64_t> node_id;
    std::optional<std::string> scientific;
    std::optional<std::string> warning;
    std::optional<std::int64_t> suggestion_node_id;
    std::optional<std::string> suggestion;
    std::string source;
    std::optional<std::string> form;
    std::optional<std::string> suggestion_form;
    std::vector<Alternative> alternatives;
    friend bool operator==(const MappedLeaf&, const MappedLeaf&) = default;
};

/// Every segment trimmed of Unicode white space and fully lower-cased, joined with "|" (a bar
/// inside a segment is not escaped); "" for no segment. Never fails.
std::string path_key(const std::vector<std::string>& segments);

/// Status and method texts ("resolved", "not_species", "exact", ...).
std::string_view status_text(LeafStatus status);
std::string_view method_text(MatchMethod method);

} // namespace thesaurus
