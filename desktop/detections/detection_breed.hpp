// POST "/detections/{id}/breed": name the breed of a dog detection, or give the classifier's
// best guess back.
//   request  {"breed": text|null}   (none or blank: restore the classifier's first guess)
//   200      {"breed": text|null, "breedManual": bool, "breedProb": number|null,
//             "fileSync": {"status","target"}|null, "ok": true}
//   failure  {"error": text} under 404 "no such detection", 409 "not a dog",
//            400 "<name> is not a known breed" or 500 (database text).
#pragma once

#include "desktop/detections/detection_edit.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace server {

/// Stores the breed on the detection and answers the route's JSON value; fails with the
/// status and message above, in that order of checks, storing nothing on a failure.
std::expected<nlohmann::json, EditFailure>
apply_detection_breed(ServerState& state, std::int64_t detection_id,
                      const std::optional<std::string>& breed);

/// Reads the path id and body and answers `apply_detection_breed`'s result.
Result<Response> handle_detection_breed(ServerState& state, const Request& request);

} // namespace server
