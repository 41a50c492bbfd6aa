// The one pass behind the browse tree: every retained detection of a scope read once, counted
// per seven-rank taxonomy chain (confirmed or not) and per animal group.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Kingdom, phylum, class, order, family, genus, species; "" for a rank that is not known.
using TaxonChain = std::array<std::string, 7>;

/// One chain of the tree with its numbers of confirmed and of other detections.
struct ChainCount {
    TaxonChain chain;
    std::uint64_t confirmed = 0;
    std::uint64_t unconfirmed = 0;
    friend bool operator==(const ChainCount&, const ChainCount&) = default;
};

/// The numbers of one animal group.
struct GroupCount {
    std::uint64_t confirmed = 0;
    std::uint64_t to_review = 0;
    std::uint64_t total = 0;
    friend bool operator==(const GroupCount&, const GroupCount&) = default;
};

struct TreeScan {
    std::vector<ChainCount> chains; ///< one per distinct chain, sorted by the ranks as bytes
    std::unordered_map<std::string, GroupCount> groups;
};

/// Whether the scan of `scope` must join the photos (a photo-level condition is set).
bool tree_scan_needs_photos(const CardScope& scope);

/// The statement text of the scan: the species key column only with `with_species_key`, the
/// join to `images` only with `with_photos`.
std::string tree_scan_sql(const CardScope& scope, bool with_species_key, bool with_photos);

/// Counts the non-rejected detections at or above `min_conf` (those without a confidence
/// always) of `scope`; with a `fams` list only those whose section is one of them. Never fails:
/// a statement that cannot be prepared or run gives an empty scan, a row without state or
/// detector class is skipped.
TreeScan tree_scan_with(db::Connection& conn, float min_conf, const CardScope& scope,
                        const collections::GearGroupMap& groups);

} // namespace server
