// One streamed pass over the retained detections of the library or of one catalog, tallied
// per animal group, per species key (for the sections) and per taxonomy chain.
#pragma once

#include "core/common/result.hpp"
#include "desktop/store_views/stats_sections.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// One taxonomy chain (kingdom, phylum, class, order, family, genus, species) with its numbers
/// of validated and of other detections.
struct ChainTally {
    std::array<std::string, 7> ranks;
    std::int64_t validated = 0;
    std::int64_t unvalidated = 0;

    friend auto operator<=>(const ChainTally&, const ChainTally&) = default;
};

/// What the scan tallies; groups are the six animal group names or raw detector labels.
struct StatsScan {
    /// Sorted by ranks, then counts.
    std::vector<ChainTally> chain_tallies;
    std::unordered_map<std::string, std::int64_t> class_counts;
    std::unordered_map<std::string, std::int64_t> class_validated;
    std::unordered_map<std::string, PhotoSet> class_images;
    std::unordered_map<std::string, std::unordered_set<std::string>> class_species;
    std::unordered_map<std::string, std::int64_t> class_images_validated;
    std::unordered_map<std::string, PhotoSet> class_images_to_review;
    SectionTallies sections;
};

/// The SQL text of the scan: "FROM detections d" alone without a catalog, joined to the photos
/// and restricted to the catalog with one.
std::string stats_scan_sql(bool with_catalog);

/// Reads the non-rejected detections at or above the floor (those without a confidence always)
/// of `catalog` (compared exactly) or of the whole library and tallies them. Fails with the
/// database's error when the statement cannot be prepared or run or its stream breaks; a row
/// without a state, detector class or photo is skipped.
Result<StatsScan> stats_scan_scoped(db::Connection& conn, const std::optional<std::string>& catalog,
                                    float min_conf);

} // namespace server
