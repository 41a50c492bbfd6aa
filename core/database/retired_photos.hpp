// Photos a folder scan no longer finds are kept aside, their `images` row and `detections`
// copied verbatim into `retired_images` / `retired_detections` (same ids), so that a photo
// whose file comes back finds its identifier, boxes, species and place again. Nothing else
// reads those tables: a kept-aside photo is gone from every screen.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
}

namespace database {

/// How long a retired photo waits for its file.
inline constexpr std::int64_t retired_keep_seconds = 30 * 24 * 3600;

/// One kept-aside photo as its file was when it left.
struct RetiredRow {
    std::string lr_id;
    std::string path;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::optional<std::int64_t> birth_ns;
};

/// Where a kept-aside photo's file was found again.
struct ReturnedFile {
    std::string lr_id;
    std::string path;
    std::string rel_dir;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::optional<std::string> digest; ///< replaces the stored one when given
    std::optional<std::int64_t> birth_ns; ///< stored with `ino`
};

/// Copies the live photos `ids` (with their detections) aside, stamped `now` (Unix seconds),
/// replacing older copies, in one transaction per 500. The caller then removes them.
Result<void> keep_retired(db::Connection& conn, std::span<const std::string> ids, std::int64_t now);

/// After a failed removal: drops the copies of `ids` whose photos are still live. Its own
/// failures are ignored.
void unkeep_retired(db::Connection& conn, std::span<const std::string> ids);

/// Drops the source's copies kept since `retired_keep_seconds` before `now` or more, and those
/// whose identifier is live again; gives how many photos went.
Result<std::uint64_t> purge_retired(db::Connection& conn, std::string_view catalog, std::int64_t now);

/// The source's kept-aside photos; a failing read gives none.
std::vector<RetiredRow> retired_rows(db::Connection& conn, std::string_view catalog);

/// The identifier of the source's kept-aside photo with this file digest; nothing when none.
std::optional<std::string> retired_with_digest(db::Connection& conn, std::string_view catalog,
                                               std::string_view digest);

/// Brings the photos back, live rows with the new file facts, in one transaction; a photo whose
/// identifier is live meanwhile stays out (the live one wins) and its copy is dropped. A session
/// or trip removed meanwhile is cleared. Gives the image ids that came back.
Result<std::vector<std::int64_t>> restore_retired(db::Connection& conn, std::string_view catalog,
                                                  std::span<const ReturnedFile> files);

/// Drops what is kept aside for a removed source.
Result<void> forget_retired_source(db::Connection& conn, std::string_view catalog);

/// Drops what is kept aside of a removed session's photos.
Result<void> forget_retired_session(db::Connection& conn, std::int64_t session_id);

} // namespace database
