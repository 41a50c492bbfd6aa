// Builds the local API's router: the route table, body limits, the partner API and the layers.
#pragma once

#include "desktop/server/router.hpp"

namespace server {

/// The finished router: every route, the four own body limits, "/v1" nested, then the layers
/// (edition filter, token guard, request log, compression, CORS, browser guard), and the state.
/// Reads or creates the local API token on first use. Never fails.
Router build_router(ServerState state);

/// The partner API's routes, relative to "/v1". Never fails.
Router v1_router();

} // namespace server
