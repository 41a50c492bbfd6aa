// The relief tile route: one payload of the page's globe per geographic tile.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// GET "/geo/terrain/{z}/{x}/{y}" (HEAD too): 200 with the tile's payload
/// ("application/octet-stream", no caching header); 400 when z is no 8-bit or x, y no 32-bit
/// unsigned number; 404 "niveau non installé" when z is above the installed levels or level 0 is
/// missing; 404 "tuile hors grille" outside the tile grid; 502 with the error chain when the
/// build fails (the same text on stderr after "[terrain] {z}/{x}/{y}: ").
Result<Response> handle_geo_terrain(ServerState& state, const Request& request);

} // namespace server
