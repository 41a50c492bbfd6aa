// GET /v1/health: what a partner checks before it reads (versions, models, taxonomy, journal
// head, installation id, detection threshold).
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace server {

/// A 32-bit value as the decimal form of its 64-bit widening (0.35 → 0.3499999940395355); null
/// when absent or not finite. Never fails.
nlohmann::json widened(std::optional<float> value);

/// The health object, keys in ascending order; a missing taxonomy or fingerprint gives
/// `taxonomyVersion` null. The journal's error when its head cannot be read.
Result<nlohmann::json> health_json(const ServerState& state);

/// GET "/v1/health": 200 with `health_json`; 500 `journal_unreadable` when the journal's head
/// cannot be read.
Result<Response> v1_health(ServerState& state, const Request& request);

} // namespace server
