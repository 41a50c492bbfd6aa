// The in-memory records of the insect re-gating: the detections sent back to identification
// that the page follows, and what the current run is about.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace server {

/// The detections followed by the progress banner.
struct RegateTracker {
    /// Absent until a run is followed; detections leave it only when they will never be named.
    std::optional<std::vector<std::int64_t>> tracked;
    /// How many detections were ever added to `tracked` (never lowered).
    std::uint64_t tracked_total = 0;
};

/// Labels of the current run and the photos that cannot be re-identified.
struct RegateInfo {
    std::set<std::string> kinds;
    std::set<std::string> families;
    /// Image ids: no readable thumbnail, or detections that gave up.
    std::set<std::int64_t> unreadable_photos;
};

} // namespace server
