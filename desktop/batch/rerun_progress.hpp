// The progress of the running re-run, read by the progress routes and the classifier watchdog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace server {

struct RerunProgress {
    std::optional<std::string> current; ///< photo last finished
    std::uint64_t done = 0;             ///< photos processed
    std::uint64_t total = 0;
    std::uint64_t updated_at = 0; ///< seconds since 1970; 0 = never
    bool active = false;          ///< a re-run is running
    std::uint64_t run_id = 0;     ///< the batch run that owns the record
};

} // namespace server
