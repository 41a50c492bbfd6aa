// The restore of a re-run that the last exit interrupted.
#pragma once

#include "desktop/batch/work_runners.hpp"

#include <cstdint>
#include <optional>

namespace server {

/// The re-run job of an interrupted re-run's row; nothing, with the row forgotten and a durable
/// line, when the models changed since it was queued.
std::optional<RestoredJob> restore_rerun(const ServerState& state, InterruptedBatch& row,
                                         std::int64_t now);

} // namespace server
