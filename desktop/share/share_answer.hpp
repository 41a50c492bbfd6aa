// The JSON answers of the share routes: bodies written compactly with every object's keys in
// byte order, and the {"error": code} refusals.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace server {

/// `body` as compact JSON text with `status`; text that is not UTF-8 is replaced, never thrown.
Response share_json(int status, const nlohmann::json& body);

/// `status` with {"error": code}.
Response share_error(int status, std::string_view code);

} // namespace server
