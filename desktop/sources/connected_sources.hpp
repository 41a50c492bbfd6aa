// Adding and rescanning the Lightroom cloud library, whose link this build does not have yet: it
// needs a client identifier. Each answers its refusal without touching anything.
#pragma once

#include "desktop/batch/work_queue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

namespace lrcloud_source {

/// {"ok": false, "error": "lrcloud_not_configured"}: no cloud client can be built.
nlohmann::json add_source(const ServerState& state,
                          const std::optional<std::vector<std::string>>& albums);

/// {"ok": false, "error": "lrcloud_not_configured"}: nothing is queued.
nlohmann::json rescan(const ServerState& state, std::string_view catalog, bool whole,
                      const std::vector<std::string>& selection,
                      const std::optional<BatchChain>& chain);

} // namespace lrcloud_source
} // namespace server
