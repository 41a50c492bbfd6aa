// The subject record of one species for the metadata templates, from its detection's candidate
// list, the taxonomy and the keyword language choice.
#pragma once

#include "core/metadata_sync/subject.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace keywords {

/// The subject of `species` (binomial as `taxon_id`, common name, scientific name, ranks,
/// synonyms; `alt_common` left empty). Never fails: unreadable candidates or failed lookups
/// leave fields absent.
metadata_sync::Subject subject_for_species(std::string_view candidates, std::string_view species,
                                           const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                           const std::optional<std::string>& chosen,
                                           const std::vector<std::string>& synonym_languages);

} // namespace keywords
