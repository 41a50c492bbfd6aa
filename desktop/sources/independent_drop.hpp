// Loose files dropped on the page.
//   POST /source/classify-drop {"paths": [..]} -> {"ok": true, "folders", "catalogs", "files"}
//   POST /source/independent/add {"paths": [..]}
//     -> {"ok": true, "count", "queued", "alreadyKnown", "alreadyKnownIds"} | {"ok": false, "error"}
//   GET /source/independent/last-drop
//     -> {"ok": true, "sessionId", "count", "identified", "insectHeld", "lrIds"}
//        | {"ok": true, "sessionId": null, "count": 0, "lrIds": []} | {"ok": false, "error"}
//   POST /source/independent/remove-photo {"lr_id"} -> {"ok": true, "images", "detections"}
//     | {"ok": false, "error"}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace server {

class ServerState;

/// POST /source/classify-drop: sorts the paths into folders, catalog files and other files;
/// a path that is not absolute, does not exist or is neither a regular file nor a folder goes
/// to "refused" ({path, error}, present only when not empty). Touches neither the state nor
/// the database.
Result<Response> handle_classify_drop(ServerState& state, const Request& request);

/// The answer of POST /source/independent/add for the body's `paths`: checks the import
/// switch, refuses paths as classify-drop does ("refused"; ok false when none is left), reports
/// the files already known and queues the accepted list as one job.
nlohmann::json handle_independent_add(const ServerState& state,
                                      const std::vector<std::string>& paths);

/// POST /source/independent/add: `handle_independent_add`, then the usage event of a
/// successful add.
Result<Response> handle_independent_add_tracked(ServerState& state, const Request& request);

/// GET /source/independent/last-drop: the newest drop session's summary.
Result<Response> handle_independent_last_drop(ServerState& state, const Request& request);

/// POST /source/independent/remove-photo: removes one photo by its identifier.
Result<Response> handle_independent_remove_photo(ServerState& state, const Request& request);

} // namespace server
