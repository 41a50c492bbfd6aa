// Setting or clearing the regional form of a confirmed detection, with the keyword change and
// the file-sync outcome that follow.
#pragma once

#include "desktop/detections/detection_edit.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace server {

class ServerState;

/// Sets the detection's `validated_form` to `form` trimmed (none or blank clears it) and
/// answers the photo's file-sync outcome, or null when the photo key cannot be read. Fails with
/// 404 "no such detection", 409 "confirm the species first" (no confirmed species), 400
/// "<form> is not a form of <species>" (also while no taxonomy is open) or 500 with the
/// database's message; a failure stores and routes nothing.
std::expected<nlohmann::json, EditFailure>
apply_detection_form(ServerState& state, std::int64_t detection_id,
                     const std::optional<std::string>& form);

} // namespace server
