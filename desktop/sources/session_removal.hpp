// Undoing one import: a session's photos, their detections and its parked photos.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// What a session removal took out: the photo keys (for their thumbnails) and the counts.
struct SessionRemoved {
    std::vector<std::string> lr_ids;
    std::uint64_t photos = 0;
    std::uint64_t detections = 0;
};

/// Deletes session `id`, its photos and their detections, its parked photos, journals one
/// "photo_removed" per photo and checkpoints. Its photos are those filed in it that its own
/// source holds: one that another source holds now stays with its boxes and loses the session
/// id, as boxes of other photos that carry the id do. `data_dir` receives the repair marker when
/// the detection delete falls back to a rebuild. The caller holds `removal_gate` exclusively and
/// the writer. Fails with the failing step's error ("delete session: ...", "verification failed:
/// ..."); steps done before stay done.
Result<SessionRemoved> remove_session_rows(db::Connection& conn, std::int64_t id,
                                           const std::filesystem::path& data_dir);

} // namespace server
