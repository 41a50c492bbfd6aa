// GET "/taxonomy/range" ?form=<trinomial>&nodeId=<id>&catalogId=<id>
//   -> 200 {"cells": [lat, first lon, count, ...], "note", "quality", "runs", "source"}: the
//   range of the regional form (when `form` is not blank), else of the species node, else of the
//   catalogue id's species; {"cells": []} when there is nothing to look up. Without a taxonomy:
//   200 {"cells": [], "error": "taxonomy not loaded"}; a failed range query: 500 {"error": text};
//   a non-integer id: 400.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The range map of a species or a regional form as run-length rows of one-degree cells.
/// Errors as in the file comment.
Result<Response> handle_taxonomy_range(ServerState& state, const Request& request);

} // namespace server
