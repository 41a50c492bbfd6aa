// One species inside one mirrored Lightroom collection: its shots, first and last capture,
// places, class and best identification confidence.
#pragma once

#include "core/collections/shot_rows.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collections {

struct SpeciesEntry {
    std::string class_name; ///< of the first member detection of the species that has one
    std::string label;      ///< of the first shot that has one, else the requested name
    std::string name;       ///< the requested binomial
    std::vector<ShotRow> shots; ///< the collection's shots of the species, newest first
    std::optional<std::string> first_seen; ///< the oldest dated shot's capture time
    std::optional<std::string> last_seen;  ///< the newest shot's capture time
    std::uint64_t captures = 0;
    std::uint64_t places = 0;    ///< distinct non-empty locations of the shots
    double best_confidence = 0;  ///< highest top-candidate confidence over its detections
};

/// The entry of `name` (compared exactly with each shot's binomial) in `collection_id`; none
/// when no shot of the collection shows it. Fails with the database's error when a statement
/// cannot be prepared or run.
Result<std::optional<SpeciesEntry>> species_entry(db::Connection& conn,
                                                  const std::string& collection_id,
                                                  const std::string& name);

} // namespace collections
