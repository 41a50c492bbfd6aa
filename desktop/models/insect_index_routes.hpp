// The insect index add-on routes: install now, and the state shown on the page.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// POST "/models/insect-index": 200 {"freed","ok":true,"shards"}; 409 "bioclip_not_loaded";
/// 502 {"error": download failure}; 500 "reload: ..." or "fragment_not_visible" with
/// "indexDir" and "installedTo".
Result<Response> handle_insect_index_install(ServerState& state, const Request& request);

/// GET "/models/insect-index": 200 {"error","gateArmed","gateLoaded","gatedCount","installing",
/// "phase","present","received","sizeBytes","total"}.
Result<Response> handle_insect_index_status(ServerState& state, const Request& request);

} // namespace server
