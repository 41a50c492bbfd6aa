// The refusal body of the partner routes and of the phone server:
// {"error":{"code":…,"details":…,"message":…}}, compact, keys in ascending order.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace server {

/// `status` with the error body, `details` null. Never fails.
Response api_error(int status, std::string_view code, std::string_view message);

/// `status` with the error body, `details` the caller's value unchanged. Never fails.
Response api_error_details(int status, std::string_view code, std::string_view message,
                           const nlohmann::json& details);

/// 503 "unavailable" "the database is not open": a state without its database. Never fails.
Response database_not_open();

/// 500 "internal" "the change journal could not be read", the database's own text written to
/// stderr (it names tables, not what a partner can act on). Never fails.
Response journal_unreadable(const Error& error);

/// The phone server's answer for a path none of its routes matches: 404 "not_found", "no such
/// route". Never fails.
Result<Response> route_not_found(ServerState& state, const Request& request);

} // namespace server
