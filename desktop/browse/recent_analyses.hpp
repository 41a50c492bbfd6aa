// GET /analysis/recent?since=<timestamp>&limit=<1..60, default 24>&groups=<JSON>
//   -> {"cursor": text, "photos": [{"at", "group", "lat", "lon", "lrId", "species"}]}
// The photos whose detections were created after the cursor, oldest first, one entry per photo
// (its first detection after the cursor); without "since" no photos, only the newest creation
// time as the cursor. Always 200: a statement that fails is logged and answers no photos.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// "limit" read as an optionally signed decimal integer clamped to 1..60; 24 when absent or
/// not such an integer.
std::int64_t recent_limit(std::optional<std::string_view> text);

/// The answer over `conn`. A statement that cannot be prepared or run writes
/// "[analysis/recent] lecture impossible : <error>" to the application log only and answers
/// {"cursor": since, "photos": []}.
nlohmann::json recent_analyses_value(db::Connection& conn, const std::string& since,
                                     std::int64_t limit, const collections::GearGroupMap& groups);

/// GET "/analysis/recent": 400 for a query string that cannot be read; 503 without the
/// application state.
Result<Response> handle_analysis_recent(ServerState& state, const Request& request);

} // namespace server
