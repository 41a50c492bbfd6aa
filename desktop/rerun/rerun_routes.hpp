// POST "/rerun": queues a re-analysis of stored photos ({"ok":true,"queued":id} or a refusal
// code). GET "/rerun/preview": how many photos a re-run of a scope would take, per catalog.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace server {

/// The first 64 characters (not bytes) of a UTF-8 reason.
std::string rerun_reason_cut(std::string_view reason);

Result<Response> handle_rerun(ServerState& state, const Request& request);
Result<Response> handle_rerun_preview(ServerState& state, const Request& request);

} // namespace server
