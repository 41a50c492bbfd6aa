// GET /travel: where the user photographed animals, through the dashboard frame.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /travel?catalog=: `share::travel_stats` of one catalog (an empty value counts as none)
/// with the state's country index, cached under every query parameter and the detector floor.
/// {"countries": 0, "furthest": null, "hotspots": 0, "places": []} without statistics; 400 for
/// an unreadable query string; 500 {"error": text} when the statement fails (nothing cached);
/// 503 for a state without its application members.
Result<Response> handle_travel(ServerState& state, const Request& request);

} // namespace server
