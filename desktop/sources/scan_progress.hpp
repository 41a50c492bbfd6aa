// The progress of the running folder scan or loose-file ingest, read by the diagnostics, the
// ingest watchdog and the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace server {

struct ScanProgress {
    bool running = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> current; ///< a progress sentence or the path being processed
    std::uint64_t updated_at = 0;       ///< seconds since 1970 of the last update; 0 when idle
};

} // namespace server
