// GET /stats and GET /catalog-stats: the statistics of the library and of one catalog.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /stats (any query ignored): the library's statistics object with "version",
/// "modelReady" and "sessions", through the dashboard frame; 500 {"error"} when a statement of
/// the computation fails.
Result<Response> handle_stats(ServerState& state, const Request& request);

/// GET /catalog-stats?catalog=: the statistics of that catalog with its "sessions"; without a
/// catalog (or an empty one) the zero object at once. 400 for an unreadable query; 500
/// {"error"} when a statement of the computation fails.
Result<Response> handle_catalog_stats(ServerState& state, const Request& request);

} // namespace server
