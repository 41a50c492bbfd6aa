// Leaves of a photographer's keyword thesaurus: the parser of keyword-list files (indented text
// and the comma-separated export), leaves from a catalog's keyword records, and de-duplication.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/keywords.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace thesaurus {

/// One leaf: the keyword path (top keyword first) and the synonyms of its last keyword.
struct ThesaurusLeaf {
    std::vector<std::string> segments;
    std::vector<std::string> synonyms;
    friend bool operator==(const ThesaurusLeaf&, const ThesaurusLeaf&) = default;
};

/// One significant line of a keyword-list file while it is parsed.
struct Line {
    std::string text;
    std::uint32_t depth = 0;
    bool synonym = false;
};

/// The leaves of a decoded keyword-list file, in file order, later duplicates dropped. The only
/// failure is "empty_thesaurus" (no keyword line at all); malformed lines are skipped.
Result<std::vector<ThesaurusLeaf>> parse_thesaurus(std::string_view text);

/// The leaves of a catalog keyword tree, sorted by path key, duplicates dropped. Never fails:
/// nameless records are skipped and a looping parent chain ends after 64 steps.
std::vector<ThesaurusLeaf> leaves_from_tree(
    const std::vector<lrcat::KeywordRow>& records,
    const std::unordered_map<std::int64_t, std::vector<std::string>>& synonyms);

/// `leaves` without the leaves whose path key an earlier leaf already had. Never fails.
std::vector<ThesaurusLeaf> dedup_leaves(std::vector<ThesaurusLeaf> leaves);

} // namespace thesaurus
