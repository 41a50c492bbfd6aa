// GET "/analysis/regate": the insect re-gating progress object, or null when there is nothing
// to show (also when reading it fails).
// POST "/analysis/regate/dismiss": forgets the photos that could not be re-identified;
// {"ok": true}.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

Result<Response> handle_regate_status(ServerState& state, const Request& request);
Result<Response> handle_regate_dismiss(ServerState& state, const Request& request);

} // namespace server
