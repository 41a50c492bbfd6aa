// GET /families/summary: species, photos and detections per animal group of a dashboard scope.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace server {

/// The groups of "tot_groups": pieces between "," trimmed, empty ones dropped, case kept; none
/// when the parameter is absent or empty (every group counts), an empty set when it holds only
/// separators and blanks. Never fails.
std::optional<std::set<std::string>>
total_groups_param(const std::map<std::string, std::string>& params);

/// GET /families/summary?groups=JSON&tot_groups=a,b&<scope> through the dashboard frame. 400
/// for an unreadable query; 500 {"error"} when the statement fails (nothing cached).
Result<Response> handle_families_summary(ServerState& state, const Request& request);

} // namespace server
