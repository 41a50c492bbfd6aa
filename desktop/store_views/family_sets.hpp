// The photos of the user's selected animal groups: per species (or dog-breed card) key the photo
// sets of each group, and the union over the selected groups, so that a photo in two of them
// counts once.
#pragma once

#include "desktop/store_views/section_sets.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace server {

/// Per species key under `scope` (with `scope.breed_cards`, a dog detection with a breed other
/// than wolf keys as the species key, "#" and the breed), per group, the photo ids; the groups
/// of species follow the scope's section map when `scope.fams` is not empty. One query. The
/// database's error when it cannot run: empty sets would leave every card unfiltered.
Result<GroupSets> fams_species_sets(db::Connection& conn, const CardScope& scope, float min_conf,
                                    const collections::GearGroupMap& groups);

/// The photos under every key of `sets` in the groups named by `fams` (exact names); empty when
/// `fams` is. Cannot fail.
std::set<std::int64_t> fams_photo_union(const GroupSets& sets,
                                        const std::vector<std::string>& fams);

/// The number of distinct photos under every key of `sets` in the groups named by `fams`; 0 when
/// `fams` names none of them. Cannot fail.
std::size_t fams_distinct_from_sets(const GroupSets& sets, const std::vector<std::string>& fams);

/// The number of distinct photos under `key` in the groups named by `fams`; 0 when the key is
/// absent or `fams` empty. Cannot fail.
std::size_t fams_union_len(const GroupSets& sets, const std::string& key,
                           const std::vector<std::string>& fams);

} // namespace server
