// GET /browse-shots?<filter keys> and POST /browse-shots {<filter keys>: text}
//   -> {"count", "shots": [shot], "species": n or null, "total"}
// The photo browser's page of shots; "ids" naming no photo -> {"shots": [], "species": 0,
// "total": 0}; "stats" = "0"/"false" leaves the species count out (null); "lean" = "1"/"true"
// gives lean shot objects; a failing query -> 500 {"error": text}.
#pragma once

#include "core/collections/browse_filter.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace server {

class ServerState;

/// The read pool a browse request runs on.
enum class BrowsePool { main, interactive };

/// The interactive pool for small id lists (up to 8), for a plain filter without ids that has
/// detection-level conditions, and for any non-plain filter of fewer than 9 ids; the main pool
/// otherwise. Plain: no session, period, class, species, scope, group, place, catalog, folder,
/// lens or camera condition.
BrowsePool browse_pool_for(const collections::BrowseFilter& filter);

/// How many browse workers ran on `pool` since the process started (every worker is counted
/// before it runs its first statement).
std::uint64_t browse_workers_on(BrowsePool pool);

/// The body of both routes over the request's map of keys. Holds, in the worker, the removal gate
/// and a read permit shared, then one pool connection, then the species numbers while the shots
/// are written; releases them in reverse order. 500 {"error": text} for a failing query or a
/// throwing worker; 503 without the application state.
Result<Response> browse_shots_impl(ServerState& state,
                                   const std::map<std::string, std::string>& params);

/// GET: the query string's keys (400 when it cannot be read).
Result<Response> handle_browse_shots(ServerState& state, const Request& request);

/// POST: a JSON object whose members are all texts (415, 400 or 422 from the body reader).
Result<Response> handle_browse_shots_post(ServerState& state, const Request& request);

} // namespace server
