// The start of a batch record: the one place a runner replaces the batch by a fresh running one.
#pragma once

#include "desktop/batch/work_queue.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace server {

/// A fresh batch record of `kind` and `name` with `run_id`, started now: running with the run
/// control, or paused with the pause control when `paused`. Never fails.
BatchState running_batch(std::string kind, std::string name, std::uint64_t run_id,
                         bool paused = false);

/// Under the batch lock, takes the next run id from the batch counter and replaces the batch
/// record by `running_batch(kind, name, id)` completed by `fill` (when given). Returns the run
/// id. Never fails; never called with the batch lock held.
std::uint64_t start_batch(WorkQueue& work, std::string kind, std::string name,
                          const std::function<void(BatchState&)>& fill = {});

} // namespace server
