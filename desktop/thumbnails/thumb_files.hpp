// Where a photo's thumbnail, display image and extra-small thumbnail live under the thumbnails
// folder, which file to read when a stored path went stale, and the version stamps the database
// keeps for the thumbnail and the display image.
#pragma once

#include "core/common/result.hpp"
#include "desktop/rt/sync.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace db {
class Connection;
} // namespace db

namespace server {

class HiresStore;

/// <thumbs>/<a>/<b>/<safe_id>.jpg, or under "display" when `display` is set; <a> and <b> are
/// bytes 0-2 and 2-4 of the safe id, "__" where the id is too short or the cut falls inside a
/// character. Never fails.
std::filesystem::path thumb_path_for(const std::filesystem::path& thumbs_dir,
                                     std::string_view safe_id, bool display);

/// The extra-small thumbnail: the same layout under "xs". Never fails.
std::filesystem::path xs_path_for(const std::filesystem::path& thumbs_dir,
                                  std::string_view safe_id);

/// The thumbnail file to read for `lr_id`: the default path when it exists or nothing usable was
/// stored, else the stored path (absolute, or relative to the folder), else the stored path
/// re-based after its own thumbnails folder name onto `thumbs_dir`; when none exists, the stored
/// candidate (the caller's read then fails).
std::filesystem::path thumb_read_path(const std::filesystem::path& thumbs_dir,
                                      std::string_view lr_id,
                                      std::optional<std::string_view> stored);

/// Modification times of the thumbnail and display files in whole seconds since 1970; 0 for a
/// missing file, an unreadable time or one before 1970.
std::pair<std::uint64_t, std::uint64_t> thumb_versions(const std::filesystem::path& thumbs_dir,
                                                       std::string_view lr_id);

/// Sets `thumb_version` (or `display_version` when `display`) of the photo; a database error is
/// ignored. The caller holds the writer lock.
void stamp_thumb_version(db::Connection& conn, std::string_view lr_id, bool display,
                         std::int64_t version);

/// The file part of `invalidate_display_cache`: deletes the display file and drops the hi-res
/// rendering, leaving the row to the caller. True when a display file was deleted.
bool drop_display_files(const std::filesystem::path& thumbs_dir, rt::Locked<HiresStore>& hires,
                        std::string_view lr_id);

/// After a photo's thumbnail was rewritten: deletes its display file, drops its hi-res
/// rendering, sets `display_version` to 0 and clears `preview_path` and `preview_orient`
/// (database errors ignored). True when a display file was deleted. The caller holds the writer
/// lock; the store's lock is taken here for the one removal.
bool invalidate_display_cache(db::Connection& conn, const std::filesystem::path& thumbs_dir,
                              rt::Locked<HiresStore>& hires, std::string_view lr_id);

/// Writes a thumbnail, display or extra-small file: its shard folders are created, the bytes go
/// through a temporary file renamed over the target, so no reader sees a half-written JPEG.
/// Fails with the folder or write error (Errc::io or Errc::no_space).
Result<void> write_thumb_file(const std::filesystem::path& path, std::string_view bytes);

/// The current time in seconds since 1970, 0 when the clock is before 1970: the version a writer
/// stamps.
std::int64_t thumb_version_now();

/// Once per database (setting `thumb_versions_backfilled`): both versions of every photo from
/// its files in one set-based transaction with the setting set to "1", the count on standard
/// error. Any failure changes nothing and leaves the setting unset (one line on standard error),
/// so the next start tries again. The caller holds the writer lock.
void backfill_thumb_versions(db::Connection& conn, const std::filesystem::path& thumbs_dir);

} // namespace server
