// The relief preference routes and the preferences as the relief status reads them.
#pragma once

#include "desktop/server/request.hpp"
#include "terrain/prefs/prefs.hpp"

namespace server {

/// The stored relief preferences, read under the database writer lock; the defaults when the
/// state has no database. Never fails.
terrain::prefs::Prefs read_relief_prefs(ServerState& state);

/// GET "/geo/relief/prefs": 200 {"depth", "detail", "engine", "lut", "shadows"}.
Result<Response> get_relief_prefs(ServerState& state, const Request& request);

/// POST "/geo/relief/prefs" with a JSON object of any of "engine", "depth", "shadows",
/// "detail", "lut": 200 with the preferences now stored; 400 {"error": message} when the body
/// is refused (nothing is written then); 500 {"error": "no database"} without a database.
Result<Response> post_relief_prefs(ServerState& state, const Request& request);

} // namespace server
