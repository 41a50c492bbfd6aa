// The families summary of a dashboard scope from the database: per animal group of the user the
// species assigned to it (each species to the group most of its detections fall in), their
// photos and detections, and totals over a chosen subset of the groups.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/common/result.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The one statement of `families_summary_value_with` (binds: `scope.full_binds(min_conf)`).
std::string families_summary_sql(const CardScope& scope);

/// {"detections": {group: n}, "photos": {group: n}, "species": {group: n}, "totalPhotos",
/// "totalSpecies"} of `scope`; rank-level names ("Corvus sp.") count their photos and
/// detections but no species. The totals cover the groups of `total_groups` (compared exactly)
/// or every group when it is absent. Fails with the database's error text when the statement
/// cannot be prepared or run or a row cannot be read.
Result<nlohmann::json>
families_summary_value_with(db::Connection& conn, const CardScope& scope, float min_conf,
                            const collections::GearGroupMap& groups,
                            const std::optional<std::set<std::string>>& total_groups);

} // namespace server
