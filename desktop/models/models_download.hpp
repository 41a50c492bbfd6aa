// The model download routes: POST "/models/download" starts a background download, GET
// "/models/progress" shows the shared progress record.
#pragma once

#include "desktop/server/request.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// POST "/models/download?force=1&insects=true&setup": 200 {"force":b,"insects":b,"started":true}.
Result<Response> handle_models_download(ServerState& state, const Request& request);

/// GET "/models/progress": 200 with the progress record.
Result<Response> handle_models_progress(ServerState& state, const Request& request);

/// "timeout", "disk_full", "permission", "checksum", "network" or "other" for a failure text.
std::string_view download_error_code(std::string_view text);

/// "1-10", "11-60", "61-600", "601-3600" or "3600+" for whole seconds.
std::string_view elapsed_bucket(std::uint64_t seconds);

/// Bumps `models_generation` when a loader listens, so the loaders look for their files again.
void wake_model_loaders(const ServerState& state);

/// The download task: runs the many-resource job, records its outcome, places parked files and
/// bumps `models_generation` when a loader listens. Blocks the calling thread.
void run_models_download_task(const ServerState& state, const std::vector<std::string>& extra_ids,
                              bool force, bool insects, const std::string& mode);

} // namespace server
