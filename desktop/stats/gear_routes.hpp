// GET /gear/rows and GET /gear/summary: the gear views of a dashboard scope.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /gear/rows?axis=&groups=&shape=&<scope>: the rows body, or with "shape" exactly "cells"
/// the cells body, through the dashboard frame. 400 for an unreadable query; 500 {"error"}
/// when a statement fails (nothing cached).
Result<Response> handle_gear_rows(ServerState& state, const Request& request);

/// GET /gear/summary?axis=&groups=&<scope>: one summary per gear, through the dashboard frame.
/// Fails like `handle_gear_rows`.
Result<Response> handle_gear_summary(ServerState& state, const Request& request);

} // namespace server
