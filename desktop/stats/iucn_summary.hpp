// The conservation summary of a dashboard scope: how many species and photos fall into each
// threatened Red List category, read back from the stored rarity scores.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/common/result.hpp"
#include "core/db/sql_condition.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The lowest scores of "CR", "EN" and "VU", each just below the score of its status, so that
/// a score stored as a 32-bit float still reaches its category.
inline constexpr double IUCN_CR_MIN = 0.8499;
inline constexpr double IUCN_EN_MIN = 0.6499;
inline constexpr double IUCN_VU_MIN = 0.4499;

/// A line break, then the CASE over `alias.iucn_rarity_score` giving 'CR', 'EN', 'VU' or NULL.
std::string iucn_code_sql(db::SqlText alias);

/// The statement of the summary for a scope without a group filter (binds:
/// `scope.full_binds(min_conf)`): one row per category with its four counts, by code.
std::string iucn_summary_sql(const CardScope& scope);

/// {"levels": [{"code", "photos", "photosConfirmed", "species", "speciesConfirmed"}...]}, one
/// level per category holding a counted detection, by code. With `scope.fams` only detections
/// whose group (the species' section under the scope, else the detection's own) is named
/// count. Fails with the database's error text when the statement cannot be prepared or run;
/// on the group-filter path an unreadable row ends the reading with the levels gathered.
Result<nlohmann::json> iucn_summary_value(db::Connection& conn, const CardScope& scope,
                                          float min_conf, const collections::GearGroupMap& groups);

} // namespace server
