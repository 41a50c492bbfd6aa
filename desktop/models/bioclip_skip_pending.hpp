// POST "/bioclip/skip-pending": gives up on every box still waiting for species candidates
// (its attempts go to the cap); {"ok": true, "skipped": n, "bioclipPending": m}.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

Result<Response> handle_bioclip_skip_pending(ServerState& state, const Request& request);

} // namespace server
