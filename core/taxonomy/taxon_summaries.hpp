// What the taxonomy store knows about classifier labels or scientific names, one summary per
// label, for other applications.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace taxonomy {

class TaxonomyDb;

/// A JSON array with one summary object per label, in order: "externalIds", "known",
/// "lineage", "names" (per requested language that has a name), "nodeId", "rank",
/// "scientificName". Never fails: a failing lookup leaves its piece null, false or out.
nlohmann::json taxon_summaries(const TaxonomyDb& taxonomy, const std::vector<std::string>& labels,
                               const std::vector<std::string>& languages);

} // namespace taxonomy
