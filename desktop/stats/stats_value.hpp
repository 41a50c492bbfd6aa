// The statistics bodies computed from the database: the whole library (GET /stats) and one
// catalog (GET /catalog-stats), built from the core counts, the scan and the section tallies.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Most validated species listed in "topSpecies".
inline constexpr std::size_t TOP_SPECIES_LIMIT = 5;

/// The statistics object of the whole library (counters, per-group and per-section objects,
/// "speciesFound", "topSpecies", "countryCounts"). Fails with the database's error text when a
/// statement cannot be prepared or run; an unreadable row is skipped.
Result<nlohmann::json> stats_value(db::Connection& conn, float min_conf);

/// The same figures over the photos of `catalog` (compared exactly) with "catalog", without
/// "topSpecies" and "countryCounts". Fails like `stats_value`.
Result<nlohmann::json> catalog_stats_value(db::Connection& conn, const std::string& catalog,
                                           float min_conf);

} // namespace server
