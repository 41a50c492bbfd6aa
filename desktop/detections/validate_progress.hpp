// The progress of the running batch validation that the page polls.
#pragma once

#include <cstdint>

namespace server {

/// Inactive (all zero) unless a batch validation is running.
struct ValidateProgress {
    bool active = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

} // namespace server
