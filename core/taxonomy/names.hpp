// Name helpers of the taxonomy store: scientific-name normalisation, label cutting, HTML
// entity decoding and the ranking of the vernacular rows of one taxon and language.
#pragma once

#include "core/taxonomy/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace taxonomy {

/// The language code when it is exactly two ASCII letters a-z, else "en". This is the only
/// value that taxonomy SQL ever carries as text instead of a bound parameter.
std::string sql_language(std::string_view code);

/// Text with leading and trailing Unicode white space removed.
std::string trim(std::string_view text);
/// Splits on Unicode white space; no empty pieces.
std::vector<std::string> split_whitespace(std::string_view text);
/// Full Unicode lower-case mapping (invalid UTF-8 is returned unchanged).
std::string to_lower(std::string_view text);
/// ASCII-only upper/lower case folding for comparisons that ignore ASCII case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

/// First character replaced by its full upper-case mapping; empty gives empty.
std::string capitalize_genus(std::string_view text);
/// True when the first character differs from its upper-case form; false when empty or caseless.
bool starts_lowercase(std::string_view text);
/// "parus MAJOR (Linnaeus, 1758)" -> "Parus major"; blanks give "".
std::string normalize_scientific(std::string_view text);
/// Builds "Genus species [extra]" from parts; a species text that repeats the genus drops it.
std::string scientific_name(std::string_view genus, std::string_view species,
                            const std::optional<std::string>& extra = std::nullopt);
/// The label before its first "(", trimmed: "Parus major (Great Tit)" -> "Parus major".
std::string binomial_of_label(std::string_view label);
/// The base word of a rank-level name ("Accipiter sp." -> "Accipiter"), or nothing.
std::optional<std::string> rank_level_base_name(std::string_view name);

/// Name and confidence of one stored classifier candidate (a JSON object with "label" or
/// "scientificName" and "confidence" or "score"); nothing when it has no usable name.
std::optional<std::pair<std::string, std::optional<double>>> candidate_name_and_confidence(
    const nlohmann::json& candidate);

/// Decodes &lt; &gt; &amp; &quot; &apos; &nbsp; and numeric references in one pass; anything
/// else stays literal. Never fails.
std::string decode_html_entities(std::string_view text);

/// Per lower-cased name: the distinct sources of its rows and its smallest source ordinal.
struct NameGroup {
    std::set<std::string> sources;
    std::optional<std::int32_t> best_ordinal;
};
using NameGroups = std::map<std::string, NameGroup>;

/// Groups rows by their lower-cased name (see NameGroup).
NameGroups name_groups_of(const std::vector<NameRow>& rows);

/// Rank key of a row (smaller ranks better): not preferred, tier, priority, -attestations,
/// (ordinal absent, ordinal), not canonical, name.
using NameRankKey =
    std::tuple<bool, int, int, std::int64_t, std::pair<bool, std::int32_t>, bool, std::string>;
NameRankKey name_rank_key(const NameRow& row, const NameGroups& groups);

/// The row to show among the rows of one node and language, or nothing for no rows.
std::optional<NameRow> best_name(const std::vector<NameRow>& rows);

} // namespace taxonomy
