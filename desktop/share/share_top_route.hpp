// GET /share/top: the photos most worth sharing.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /share/top?session=&limit=: {"count", "shots"} of `share::top_shareable` (limit 12 by
/// default, clamped to 1..200; an unreadable session or limit falls back to no filter or 12).
/// 400 for an unreadable query string, 500 {"error": text} when the statement fails, 503 for a
/// state without its application members.
Result<Response> handle_share_top(ServerState& state, const Request& request);

} // namespace server
