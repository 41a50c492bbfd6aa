// GET "/packs": the installed species packs and whether the global index exists.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// 200 {"globalIndexReady": bool, "packs": [{"animal_class","name","species_count","version"}]};
/// a listing failure answers an empty list. 500 {"error": "cannot determine home directory"}
/// when the home folder is unknown.
Result<Response> handle_packs(ServerState& state, const Request& request);

} // namespace server
