// Putting parked model files in place while the application runs.
#pragma once

#include "desktop/server/server_state.hpp"

namespace server {

/// Places the models folder's parked files: every one must open as a species index first
/// (else none is placed); through the species engine when one is loaded with its index folder,
/// so that it releases the files it holds, else directly. Logs "[models] pose à chaud
/// impossible : {}" or "[models] pose à chaud interrompue : {}"; nothing when none is parked.
/// Blocks the calling thread. Never fails.
void apply_pending_models(const ServerState& state);

} // namespace server
