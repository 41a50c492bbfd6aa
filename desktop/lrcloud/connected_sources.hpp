// Adding and rescanning the Lightroom cloud library. Adding lives with the cloud link; the
// rescan queues the cloud scan (desktop/lrcloud/scan_run.cpp).
#pragma once

#include "desktop/batch/work_queue.hpp"
#include "desktop/lrcloud/cloud_source.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

/// Queues the scan of the cloud source (the picked albums, the stored scope, or the whole
/// catalog) and dispatches: {"ok": true, "name", "queued"}.
nlohmann::json rescan(const ServerState& state, std::string_view catalog, bool whole,
                      const std::vector<std::string>& selection,
                      const std::optional<BatchChain>& chain);

} // namespace server
