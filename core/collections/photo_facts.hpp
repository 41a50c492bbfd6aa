// The species and place of each photo of a browse selection, and the species-encoder family
// of each species seen there (by majority of its detections).
#pragma once

#include "core/collections/browse_filter.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace collections {

struct PhotoFacts {
    /// (binomial, label) of each distinct binomial, in order of first appearance.
    std::vector<std::pair<std::string, std::string>> species;
    std::optional<std::string> place; ///< the first non-empty location among its rows
    /// The first non-empty country code among its rows: places are counted by country, since
    /// two place names can lie in one country.
    std::optional<std::string> country_code;
    friend bool operator==(const PhotoFacts&, const PhotoFacts&) = default;
};

struct PhotoFactsAndFamilies {
    std::map<std::string, PhotoFacts> photos;   ///< by `lr_id`
    std::map<std::string, std::string> families; ///< binomial -> "bird", "mammal", "insect",
                                                 ///< "reptile" or "aquatic"
};

/// The species-encoder family of a detector label without a known class: "bird", "mammal",
/// "insect" as such, "reptiles" and "amphibian" as "reptile", anything else "aquatic"
/// (compared in ASCII lower case). Never fails.
std::string family_of_detector_label(std::string_view label);

/// The facts of every photo that `filter` selects and the family of each species (rank-level
/// names left out). Fails with the database's error when the browse statement fails.
Result<PhotoFactsAndFamilies> photo_facts_and_families(db::Connection& conn,
                                                       const BrowseFilter& filter);

} // namespace collections
