// The keyword rewrite routes: preview, start, status and cancel of the rewrite job.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// GET "/keywords/rewrite/preview": {"catalogs": [{"name", "kind", "photos", "unsent",
/// "delivery"}], "total", "totalUnsent", "hierarchical"}; a failed count gives no rows.
Result<Response> handle_keyword_rewrite_preview(ServerState& state, const Request& request);
/// POST "/keywords/rewrite/start" {"catalog"?: string|null, "include_unsent"?: bool}:
/// 200 {"ok": true, "total"}; 409 {"error": "hierarchical_off"} or {"error": "already_running",
/// "status"}; 500 {"ok": false, "error": "job_not_started"}; the JSON readers' 415/400/422.
Result<Response> handle_keyword_rewrite_start(ServerState& state, const Request& request);
/// GET "/keywords/rewrite/status": the job status.
Result<Response> handle_keyword_rewrite_status(ServerState& state, const Request& request);
/// POST "/keywords/rewrite/cancel": {"ok": true}, whether a job runs or not.
Result<Response> handle_keyword_rewrite_cancel(ServerState& state, const Request& request);

} // namespace server
