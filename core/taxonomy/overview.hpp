// Statistics of an installed taxonomy (build facts, counts, classifier reach by level) and its
// data sources, with the cleaning of source rows before they are shown.
#pragma once

#include "core/common/result.hpp"
#include "core/taxonomy/identification.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taxonomy {

/// One row of `taxonomy_sources`, with the DOI found in its citation.
struct TaxonomySource {
    std::string source;
    std::optional<std::string> version;
    std::optional<std::string> file_date;
    std::optional<std::string> licence;
    std::optional<std::string> used_for;
    std::optional<std::string> citation;
    std::optional<std::string> doi;
    friend bool operator==(const TaxonomySource&, const TaxonomySource&) = default;
};

/// The statistics page of one taxonomy.
struct TaxonomyOverview {
    std::optional<std::string> version;
    std::optional<std::string> built_at;
    std::optional<std::string> git_commit;
    std::string fingerprint;
    std::optional<std::string> data_as_of;
    std::int64_t nodes = 0;
    std::int64_t species = 0;
    std::int64_t vernacular_names = 0;
    std::int64_t vernacular_languages = 0;
    std::int64_t catalog_entries = 0;
    std::int64_t synonyms = 0;
    std::int64_t split_links = 0;
    std::int64_t subspecies = 0;
    std::int64_t subspecies_named = 0;
    std::int64_t subspecies_species = 0;
    /// Always the five levels, best first.
    std::vector<std::pair<IdentifiableLevel, std::int64_t>> levels;
    std::int64_t identifiable = 0;
    std::vector<TaxonomySource> sources;
    std::uint64_t computed_ms = 0;
    friend bool operator==(const TaxonomyOverview&, const TaxonomyOverview&) = default;
};

/// The source unchanged, or "Species catalogue" without licence, citation and DOI when its
/// name, licence, use or citation mentions the classifier's model. Never fails.
TaxonomySource without_model_name(TaxonomySource source);
/// The first DOI ("10." + 4 to 9 digits + "/" + suffix, trailing dots dropped) in `text`;
/// nothing when there is none. Never fails.
std::optional<std::string> doi_in(std::string_view text);

/// Writes the members in declaration order (absent values null). Never fails.
void to_json(nlohmann::ordered_json& out, const TaxonomySource& source);
void to_json(nlohmann::ordered_json& out, const TaxonomyOverview& overview);
/// Readers of the stored forms: keys in any order, unknown keys ignored, missing optional texts
/// absent; any other problem gives Errc::parse naming "struct TaxonomySource" /
/// "struct TaxonomyOverview".
Result<TaxonomySource> taxonomy_source_from_json(const nlohmann::json& value);
Result<TaxonomyOverview> taxonomy_overview_from_json(const nlohmann::json& value);

} // namespace taxonomy
