// The user's animal group of every species under a scope (one group per species, by majority of
// its detections) and, per key of the caller's choosing, the photos of each group.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/collections/section_vote.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_condition.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Key -> section -> photo ids (`images.id`).
using GroupSets = std::map<std::string, std::map<std::string, std::set<std::int64_t>>>;

/// Species key -> the group most of its retained detections under `scope` fall into (ties to
/// the smaller name). Never fails: a statement that cannot run gives an empty map, an unreadable
/// row ends the reading with the votes gathered so far.
collections::SectionMap scope_section_map(db::Connection& conn, const CardScope& scope,
                                          float min_conf, const collections::GearGroupMap& groups);

/// The statement of `group_sets`: the floor's placeholder first, then those of `extra_clause`.
std::string group_sets_sql(bool with_species_key, const db::ComposedSql& source,
                           std::string_view key_expr, std::string_view extra_clause);

/// Per key (`key_expr` over d and i, a text expression), per section (the species' section in
/// `sections`, else the detection's own group), the photos of the non-rejected detections above the
/// floor joined with `source` (aliased i) that pass `extra_clause` (empty or beginning with "AND")
/// with `extra_binds`. `key_expr` and `extra_clause` are SQL of our own code (scope fragments,
/// constants); request values travel only in `extra_binds`. A NULL key skips its row, another
/// unreadable row ends the reading; the database's error when the statement cannot run.
Result<GroupSets> checked_group_sets(db::Connection& conn, const collections::GearGroupMap& groups,
                                     const collections::SectionMap& sections, float min_conf,
                                     const db::ComposedSql& source, std::string_view key_expr,
                                     std::string_view extra_clause,
                                     const std::vector<db::Param>& extra_binds);

/// `checked_group_sets` for views that show every group when the sets cannot be read. Never
/// fails: a statement that cannot run gives an empty result.
GroupSets group_sets(db::Connection& conn, const collections::GearGroupMap& groups,
                     const collections::SectionMap& sections, float min_conf,
                     const db::ComposedSql& source, std::string_view key_expr,
                     std::string_view extra_clause, const std::vector<db::Param>& extra_binds);

} // namespace server
