// First sightings: for the species a dashboard scope names, the capture time of their earliest
// photo in the library, whatever the scope's period.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

namespace db {
class Connection;
} // namespace db

namespace server {

struct CardScope;

/// {"firstSeen": {species key: capture time text}} for the species of `scope` that have a dated
/// photo with an identified, non-rejected detection of theirs at or above `min_conf` passing
/// the scope's filters other than its period; {"firstSeen": {}} when the scope names no
/// species. Fails with the database's error when the statement cannot be prepared or run; an
/// unreadable row is skipped.
Result<nlohmann::json> first_seen_value(db::Connection& conn, const CardScope& scope,
                                        float min_conf);

} // namespace server
