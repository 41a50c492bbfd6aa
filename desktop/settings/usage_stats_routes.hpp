// The usage-statistics routes: the consent switch and the one event the page records itself.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// GET "/usage-stats": {"enabled"} from the in-memory flag. Never fails.
Result<Response> handle_get_usage_stats(ServerState& state, const Request& request);

/// POST "/usage-stats" {"enabled", "lang"?}: switches statistics under the writer lock, then
/// sends the consent signal; answers {"enabled"} after the change. The JSON reader's
/// rejections; 503 without a database.
Result<Response> handle_usage_stats_post(ServerState& state, const Request& request);

/// POST "/usage-stats/event" {"ev", "props"?, "once"?}: only "interest_chosen" is recorded
/// (204); any other name answers 400 with an empty body.
Result<Response> handle_usage_stats_event(ServerState& state, const Request& request);

} // namespace server
