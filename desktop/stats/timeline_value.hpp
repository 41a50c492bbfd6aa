// The capture timeline of a dashboard scope from the database: photos per day or hour with their
// most frequent place and their split over the user's groups, and the photos off the time axis
// (no capture time, or one that cannot be right).
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/collections/section_vote.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/store_views/bound_sql.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// A capture time (photo alias i) more than one day after the start of the photo's import
/// session, or, without a session start, more than one day after now.
inline constexpr std::string_view IMPLAUSIBLE_CAPTURE_SQL =
    "(i.captured_at > COALESCE((SELECT s_ic_.started_at FROM sessions s_ic_ WHERE s_ic_.id = "
    "i.session_id), CAST(now() AS TIMESTAMP)) + INTERVAL 1 DAY)";

/// The width of a timeline bucket.
enum class TimelineRes { day, hour };

/// The bucket key format of `res`: "%Y-%m-%d" or "%Y-%m-%d %H".
std::string_view timeline_format(TimelineRes res);

/// The statements `timeline_value` runs for a scope without a group filter, in order: the
/// buckets, the group sets (only with `grouped`), the undated and the implausible counts (the
/// last two on the scope without its period). For measuring the view against them.
std::vector<BoundSql> timeline_statements(const CardScope& scope, float min_conf, TimelineRes res,
                                          bool grouped);

/// The photos of `scope` that satisfy `condition` (SQL of our own code over the photo alias i)
/// and hold an identified, non-rejected detection at or above the floor. With `fams` not empty,
/// only the photos with a detection in one of those groups (through `groups` and `sections`)
/// count, and no group map gives 0. Never fails: a statement that cannot run gives 0.
std::int64_t timeline_off_axis_count(db::Connection& conn, const CardScope& scope,
                                     const std::vector<std::string>& fams, float min_conf,
                                     const std::optional<collections::GearGroupMap>& groups,
                                     const collections::SectionMap& sections,
                                     std::string_view condition);

/// {"buckets": [{"byGroup", "key", "photos", "place"}...], "dated", "implausible", "undated"}
/// of `scope` by `res`. "byGroup" is filled when `groups` is given or `scope.fams` is not empty;
/// with `scope.fams` "photos" counts the photos of those groups and empty buckets are left out.
/// Fails with the database's error text when the bucket statement cannot be prepared or run (an
/// unreadable row gives no buckets); a failing group or off-axis statement gives no groups or 0.
Result<nlohmann::json> timeline_value(db::Connection& conn, const CardScope& scope, float min_conf,
                                      const std::optional<collections::GearGroupMap>& groups,
                                      TimelineRes res);

} // namespace server
