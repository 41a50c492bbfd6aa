// The small taxon records the companion phone app receives: one per species of a sync page and
// one per classifier candidate of an analysis answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <vector>

namespace taxonomy {
class TaxonomyDb;
struct ResolvedCandidate;
} // namespace taxonomy

namespace server {

/// Scientific name -> common name in the phone's languages (computed by the caller).
using PhoneNameMap = std::map<std::string, std::string>;

/// One record per label, in label order: "class", "commonName", "family", "genus", "order",
/// "rank", "scientificName", "taxonId" (null where the taxonomy has nothing). `keys` holds the
/// lookup key of each label ('Parus' for 'Parus sp.'). Never fails.
nlohmann::json species_records(const taxonomy::TaxonomyDb& tax, const std::vector<std::string>& labels,
                               const std::vector<std::string>& keys, const std::vector<std::string>& languages,
                               const PhoneNameMap& names);

/// One record per candidate, in order: "commonName", "domestic", "geo", "geoKm", "lineage",
/// "rank", "scientificName", "score", "taxonId". Never fails.
nlohmann::json candidate_records(const taxonomy::TaxonomyDb& tax,
                                 const std::vector<taxonomy::ResolvedCandidate>& candidates,
                                 const std::vector<std::string>& languages, const PhoneNameMap& names);

} // namespace server
