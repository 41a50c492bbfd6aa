// The JSON of one sync page: its cursor, photos, removals, species entries, trips and the share
// templates' revision.
#pragma once

#include "core/common/result.hpp"
#include "desktop/mobile/sync_plan.hpp"

#include <nlohmann/json_fwd.hpp>

#include <set>
#include <string>
#include <vector>

namespace server {
class ServerState;

/// The page object of `plan` for a phone speaking `languages` (best first, never empty).
/// Blocking: takes read connections one at a time and the taxonomy lock. Fails when the photos
/// cannot be read (the phone would otherwise drop them).
Result<nlohmann::json> page_json(const ServerState& state, const Plan& plan,
                                 const std::vector<std::string>& languages);

/// One entry per species name, in byte order: {scientificName} alone without a taxonomy, else
/// with class, commonName, family, genus, order, rank and taxonId (null where unknown).
nlohmann::json species_entries(const ServerState& state, const std::set<std::string>& names,
                               const std::vector<std::string>& languages);

} // namespace server
