// GET /tree?<card-scope keys>&groups=<JSON>
//   -> {"classBreakdown": [{"class", "total", "uvCount", "vCount"}],
//       "rows": [{"className", "family", "genus", "kingdom", "orderName", "phylum",
//                 "speciesName", "uvCount", "vCount"}],
//       "stats": {"classes", "families", "orders", "species"}}
// The taxonomic tree of a scope's detections with the totals per animal group; a worker that
// fails -> 200 {"error": "tree task failed"}.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "desktop/server/request.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// The answer object of the tree over `conn`. Never fails (an unreadable store gives the
/// empty tree).
nlohmann::json tree_value(db::Connection& conn, float min_conf, const CardScope& scope,
                          const collections::GearGroupMap& groups);

/// GET "/tree": 400 for a query string that cannot be read; 503 without the application state.
Result<Response> handle_tree(ServerState& state, const Request& request);

} // namespace server
