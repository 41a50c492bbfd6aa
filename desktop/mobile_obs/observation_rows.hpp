// The stored rows of phone observations as the observation routes read and answer them.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace server::mobile_obs {

/// (image digest, status) of a stored observation; nothing without a row or on a failed read.
std::optional<std::pair<std::string, std::string>> stored(const ServerState& state,
                                                          std::string_view id);

/// Sets the observation's status under the writer; a failed write is ignored.
void set_status(const ServerState& state, std::string_view id, std::string_view status);

/// The observation document the phone reads back (keys in alphabetical order); the short
/// form for a withdrawn one; nothing without a row or on a failed read.
std::optional<nlohmann::json> observation_json(const ServerState& state, std::string_view id);

/// 200 with `observation_json`, else 404 "observation_not_found".
Response answer(const ServerState& state, std::string_view id);

} // namespace server::mobile_obs
