// The restore of a direct catalog analysis that the last exit interrupted.
#pragma once

#include "desktop/batch/work_runners.hpp"

#include <cstdint>
#include <optional>

namespace server {

/// The Lightroom job of an interrupted direct analysis's row, when its catalog and previews are
/// reachable and it made progress since the last start that restored it (the progress seen now
/// is written into the row); otherwise nothing, with a durable line saying why.
std::optional<RestoredJob> restore_lrcat(const ServerState& state, InterruptedBatch& row,
                                         std::int64_t now);

} // namespace server
