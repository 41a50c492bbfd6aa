// The Lightroom share of a re-acquire: the plug-in exports one catalog's photos again so they
// can be analysed from fresh pixels.
#pragma once

#include <string>
#include <vector>

namespace server {
class ServerState;
}

namespace server {

/// With the plug-in connected on `catalog` (exact name): arms `ids`, starts a running "lr" batch
/// of scope "reacquire" (total = number of ids) and queues analyze_catalog. Otherwise logs that
/// the photos are not re-exported, marks the batch done (other fields kept) and dispatches the
/// next job.
void start_lr_reacquire(const ServerState& state, const std::string& catalog,
                        std::vector<std::string> ids);

} // namespace server
