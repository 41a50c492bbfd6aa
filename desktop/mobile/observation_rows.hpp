// The stored rows of phone observations as the observation routes read and answer them.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// The zone links of a `detection_ids` text: integers and nulls only; nothing otherwise.
std::optional<std::vector<std::optional<std::int64_t>>>
observation_links_of(const std::optional<std::string>& text);

/// The columns of a stored observation that its edits and its withdrawal decide on.
struct ObservationRow {
    std::string status;
    std::string payload;
    std::int64_t revision = 0;
    std::optional<std::string> photo_lr_id;
    std::optional<std::string> device_id;
    std::optional<std::string> stored_path;
    std::string image_digest;
};

/// The row of `id`; nothing without a row or on a failed read.
std::optional<ObservationRow> observation_row(const ServerState& state, std::string_view id);

/// (image digest, status) of a stored observation; nothing without a row or on a failed read.
std::optional<std::pair<std::string, std::string>> stored_observation(const ServerState& state,
                                                          std::string_view id);

/// The device that sent (or withdrew) the observation; nothing without a row or on a failed
/// read.
std::optional<std::string> owner_of(const ServerState& state, std::string_view id);

/// Sets the observation's status under the writer; a failed write is ignored.
void set_status(const ServerState& state, std::string_view id, std::string_view status);

/// The observation document the phone reads back (keys in alphabetical order); the short
/// form for a withdrawn one; nothing without a row or on a failed read.
std::optional<nlohmann::json> observation_json(const ServerState& state, std::string_view id);

/// 200 with `observation_json`, else 404 "observation_not_found".
Response observation_answer(const ServerState& state, std::string_view id);

} // namespace server
