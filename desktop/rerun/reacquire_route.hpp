// POST "/reacquire" {"lr_ids": [id, ...]}: reads the asked photos again from where their pixels
// come from and analyses them again, as one chain of queued jobs (one per catalog).
// Answers {"ok": true, "queued": {"files": n, "apple": n, "lightroom": n}, "skipped": {code: n}},
// {"ok": false, "error": code, "skipped": {...}} when every photo was refused, or
// {"ok": false, "error": "no_photos" | "model_not_ready" | "species_id_off"}.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/server_state.hpp"

namespace server {

/// The route; a body that is not JSON (or not sent as JSON) is a client error, every other
/// answer has status 200.
Result<Response> handle_reacquire(ServerState& state, const Request& request);

} // namespace server
