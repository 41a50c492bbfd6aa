// The restore of a cloud library scan that the last exit interrupted.
#pragma once

#include "desktop/batch/work_runners.hpp"

#include <cstdint>
#include <optional>

namespace server {

/// The cloud scan job of an interrupted scan's row; nothing when the row names no library.
std::optional<RestoredJob> restore_lrcloud(const ServerState& state, InterruptedBatch& row,
                                           std::int64_t now);

} // namespace server
