// GET /timeline/days: the capture timeline of a dashboard scope.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /timeline/days?res=&groups=&<scope>: buckets by day (by hour with "res" exactly "hour")
/// with "dated", "undated" and "implausible", through the dashboard frame; a "groups" text that
/// is not JSON gives no group map. 400 for an unreadable query; 500 {"error"} when the bucket
/// statement fails (nothing cached).
Result<Response> handle_timeline_days(ServerState& state, const Request& request);

} // namespace server
