// POST "/admin/reset-gpu-accel" and POST "/admin/pin-cpu-encoder": the encoder's accelerator
// state in the data folder (the parent of the database file).
//   reset -> 200 {"cleared": bool, "message": "...", "ok": true, "restartRequired": true}
//   pin   -> 200 {"message": "...", "ok": true, "restartRequired": true}
//   500 {"error": "cannot resolve data dir"} without a data folder; pin also 500
//   {"error": "cannot write the lock: <io error>"}
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Clears the accelerator verdicts so the next start probes again. Never fails as a Result:
/// the status and body carry the outcome.
Result<Response> post_reset_gpu_accel(ServerState& state, const Request& request);

/// Pins the encoder to the CPU. Never fails as a Result: the status and body carry the outcome.
Result<Response> post_pin_cpu_encoder(ServerState& state, const Request& request);

} // namespace server
