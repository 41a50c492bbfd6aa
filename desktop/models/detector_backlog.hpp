// The detector backlog: photos stored while no detector was loaded, their count, and the job that
// runs the detector on each of them once a detector loads.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// A photo with this many detector attempts (its thumbnail and file unreadable) no longer waits.
inline constexpr std::int64_t detector_attempt_cap = 3;

/// The name of the job's pass in the page's background activity.
inline constexpr std::string_view detector_backlog_pass = "detectorBacklog";

/// One waiting photo: its ids and where its pixels may be read (its file first).
struct DetectorBacklogPhoto {
    std::int64_t image_id = 0;
    std::string lr_id;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> lr_path;
};

/// The photos no detector has seen (`analyzed_at` NULL) that have a stored thumbnail or a file
/// path and fewer than `detector_attempt_cap` attempts, by id. Fails with the database error.
Result<std::vector<DetectorBacklogPhoto>> detector_backlog(db::Connection& conn);

/// The detector job on the calling thread: at most one runs at a time
/// (`AppState::detector_backlog_running`). Each photo pays one attempt, is read (its file in any
/// format folder ingest decodes, else its thumbnail), run through the detector and stored with its
/// boxes and their focus scores, stamped analysed; the species backlog follows. Returns false when another run was under way, true otherwise.
bool run_detector_backlog(const ServerState& state);

/// Starts `run_detector_backlog` on a thread of its own and returns at once.
void resume_detector_backlog(const ServerState& state);
/// How many threads `resume_detector_backlog` started are still running. Never fails.
std::size_t detector_backlog_threads();

} // namespace server
