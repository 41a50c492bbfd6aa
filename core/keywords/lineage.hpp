// Species keyword lineages: from the taxonomy (memoised on the taxonomy handle) or from a
// detection's candidate list, in the extended or the simple hierarchy.
#pragma once

#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace keywords {

/// The ranks of a taxon: rank -> scientific name for the taxon and its ancestors (the lower one
/// wins), "species_name"/"species" for a species, "genus"/"genus_from_name" derived from the
/// species name when the tree has no genus; and the taxon's best English common name.
struct RankMap {
    std::optional<std::string> common;
    std::map<std::string, std::string> ranks;
};

/// The rank map of the taxon named `name` (a rank-level 'Genus sp.' finds the genus); absent
/// when the taxonomy does not know it or a lookup fails.
std::optional<RankMap> taxonomy_ranks(const taxonomy::TaxonomyDb& tax, std::string_view name);

/// The simple chain: group keyword (when a class is given), then order and family under their
/// common names in the chosen language, the scientific name where the common name would repeat
/// a segment or the leaf. Never fails.
Lineage simple_ranks(const std::optional<std::string>& class_name, const std::optional<std::string>& order,
                     const std::optional<std::string>& family, const taxonomy::TaxonomyDb* tax,
                     std::string_view spec, const std::optional<std::string>& leaf);

/// The lineage of a species key from the taxonomy, computed afresh; empty when the taxonomy does
/// not know the species or a lookup fails.
Lineage lineage_from_taxonomy_uncached(const taxonomy::TaxonomyDb& tax, std::string_view key,
                                       std::string_view spec, KeywordDetail detail,
                                       const std::optional<std::string>& chosen);
/// The lineage of `name` (its part before "(" is the key), memoised on the handle per key, spec,
/// detail and chosen name; empty when there is none.
Lineage lineage_from_taxonomy_chosen(const taxonomy::TaxonomyDb& tax, std::string_view name,
                                     std::string_view spec, KeywordDetail detail,
                                     const std::optional<std::string>& chosen);
/// `lineage_from_taxonomy_chosen` without chosen name.
Lineage lineage_from_taxonomy_detail(const taxonomy::TaxonomyDb& tax, std::string_view name,
                                     std::string_view spec, KeywordDetail detail);
/// `lineage_from_taxonomy_detail` with the extended detail.
Lineage lineage_from_taxonomy(const taxonomy::TaxonomyDb& tax, std::string_view name, std::string_view spec);

/// The lineage of one candidate object whose label is `species`, from its own data (the
/// taxonomy only names the leaf and the simple chain's ranks). Never fails.
Lineage candidate_lineage(const nlohmann::json& candidate, std::string_view species, const taxonomy::TaxonomyDb* tax,
                          std::string_view spec, KeywordDetail detail, const std::optional<std::string>& chosen);

/// The lineage of `species` for a detection whose candidate list (JSON text) holds it: from the
/// taxonomy when it knows the species, else from the candidate; empty for an invalid or empty
/// list or without a candidate labelled exactly `species`.
Lineage lineage_for_species_chosen(std::string_view candidates, std::string_view species,
                                   const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail,
                                   const std::optional<std::string>& chosen);
/// `lineage_for_species_chosen` without chosen name.
Lineage lineage_for_species_detail(std::string_view candidates, std::string_view species,
                                   const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);
/// `lineage_for_species_detail` with the extended detail.
Lineage lineage_for_species(std::string_view candidates, std::string_view species, const taxonomy::TaxonomyDb* tax,
                            std::string_view spec);

} // namespace keywords
