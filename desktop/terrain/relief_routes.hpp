// The relief status, download and cancel routes over the process-wide terrain state.
#pragma once

#include "desktop/server/request_readers.hpp"

#include <string>

namespace server {

/// The query of the download route: "part" (required).
struct ReliefDownloadQuery {
    std::string part;
};

/// The download route's query; the query reader's 400 when "part" is missing or given twice.
Read<ReliefDownloadQuery> read_relief_download_query(const Request& request);

/// GET "/geo/relief/status": 200 with the terrain state's status object and "active" (relief
/// ready and the engine preference "relief").
Result<Response> get_relief_status(ServerState& state, const Request& request);

/// POST "/geo/relief/download?part=base|detail": 202 {"started": true}; 200 {"alreadyInstalled":
/// true, "started": false} for an installed part; 400 {"error": "part : base ou detail"} for
/// another part, or the query reader's 400 without one; 409 {"error": …} while a download runs.
Result<Response> post_relief_download(ServerState& state, const Request& request);

/// POST "/geo/relief/cancel": asks the running download to stop; 200 {"ok": true} always.
Result<Response> post_relief_cancel(ServerState& state, const Request& request);

} // namespace server
