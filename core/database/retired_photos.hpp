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
    std::string mount_top;                ///< where its file system begins; "" keeps the stored one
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

/// A photo whose bytes a new file may be: kept aside (`retired_at` set) or stored.
struct DigestPhoto {
    std::string lr_id;
    std::string catalog;
    std::string path;
    std::string digest;
    std::string root; ///< its source's folder (stored photos only)
    /// Where its file's file system began when last seen (stored photos only; "" when none
    /// is stored).
    std::string mount_top;
    std::optional<std::int64_t> retired_at;
};

/// The kept-aside photos of every source with this file digest; a failing read gives none.
std::vector<DigestPhoto> kept_aside_with_digest(db::Connection& conn, std::string_view digest);

/// The stored photos with a file digest of every folder source but `catalog`, read in one go
/// for a scan's new files; a failing read gives none.
std::vector<DigestPhoto> stored_digests_elsewhere(db::Connection& conn, std::string_view catalog);

/// The stored photos `lr_ids` of `catalog` that have a file digest, read in one statement; a
/// failing read gives none.
std::vector<DigestPhoto> stored_digests_of(db::Connection& conn, std::string_view catalog,
                                           std::span<const std::string> lr_ids);

/// What `restore_retired` brought back, in the order of its files.
struct RestoredPhotos {
    std::vector<std::int64_t> image_ids;
    std::vector<std::string> lr_ids;
};

/// Brings the photos back into `catalog` (from whichever source kept them aside), live rows with
/// the new file facts, a few statements for 500 of them, in one transaction; a photo whose
/// identifier is live meanwhile stays out (the live one wins) and its copy is dropped. A session
/// or trip removed meanwhile is cleared; the rows naming the photo's old source follow it. Each
/// photo brought back is owed its thumbnail in `pending_thumbnails`, in the same commit.
Result<RestoredPhotos> restore_retired(db::Connection& conn, std::string_view catalog,
                                       std::span<const ReturnedFile> files);

/// Drops what is kept aside for a removed source.
Result<void> forget_retired_source(db::Connection& conn, std::string_view catalog);

/// Drops what is kept aside of a removed session's photos whose source is the session's
/// `catalog` (none when it has none); the others kept aside lose the session id.
Result<void> forget_retired_session(db::Connection& conn, std::int64_t session_id,
                                   const std::optional<std::string>& catalog);

} // namespace database
