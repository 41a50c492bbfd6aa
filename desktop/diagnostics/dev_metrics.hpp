// The developer metrics: the pipeline's timing aggregates and last values, the batch's speed,
// the species encoder's share of work and the skip log, as one JSON object, and their reset.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>

namespace server {

class ServerState;

/// The metrics object at `now`: "aggregate", "bioclipCompute", "lastLrId", "lastPhoto", "skips"
/// and "speed", keys in byte order at every level. Locks the batch state first and alone, then
/// the metrics with the skip log inside. A frame-only state counts an empty batch. Never fails.
nlohmann::json dev_metrics_json(const ServerState& state,
                                std::chrono::steady_clock::time_point now);

/// GET "/dev/metrics": 200 with `dev_metrics_json` at this instant.
Result<Response> get_dev_metrics(ServerState& state, const Request& request);

/// POST "/dev/metrics": empties the metrics, then the skip log (the batch is untouched); 200
/// {"ok":true}. The body is ignored.
Result<Response> post_dev_metrics(ServerState& state, const Request& request);

} // namespace server
