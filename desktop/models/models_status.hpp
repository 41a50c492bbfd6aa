// GET "/models/status": whether the required model set is complete and what an update costs.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// 200 {"downloadBytes","insectIndex","missingCount","missingCritical","ready","resources",
/// "updateAvailable","updateBytes","updateCount","updateIds"}. Never answers an error.
Result<Response> handle_models_status(ServerState& state, const Request& request);

} // namespace server
