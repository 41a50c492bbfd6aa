// The application's own writes into photo files and sidecars: write, then move the photo's file
// identity to the new state (only when the row still describes the file as before), announce
// the written file in the change journal; keyword lineage edits of JPEG files, which may be
// held back per thread; and the mark of photos whose files still owe a write.
#pragma once

#include "core/common/result.hpp"
#include "core/xmp/lineage.hpp"
#include "desktop/metadata/meta_target.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// One keyword lineage edit of a JPEG file.
struct DeferredLineage {
    std::filesystem::path path;
    xmp::Lineage keywords;     ///< levels in order, the leaf last
    std::string removal_text;  ///< the root text `xmp::remove_keywords_jpeg` takes (removals)
    bool add = true;           ///< false removes the lineage
};

/// Writes `packet` into the target and restamps the photo's `file_mtime`, `file_size`,
/// `file_ino`, `file_birth_ns`, `file_digest` and `pixel_sig` from `file` (its bytes read back)
/// when the row still held the before-values, then announces the file ("master"). Returns the
/// write's error (nothing restamped nor announced), else success.
Result<void> restamp_after_own_write(const ServerState& state, std::string_view lr_id,
                                     const std::filesystem::path& file, const MetaTarget& target,
                                     std::string_view packet);
/// The same write, then moves `sidecar_sig` from the before- to the after-signature of `file`
/// (a NULL one stays NULL), announces it ("sidecar") and tells the page ("files-written").
Result<void> restamp_sidecar_after_own_write(const ServerState& state, std::string_view lr_id,
                                             const std::filesystem::path& file,
                                             const MetaTarget& target, std::string_view packet);
/// The two `own_*_write` helpers serve own writes other than a packet (keyword edits of a file);
/// their caller holds the photo's `PhotoWriteLock` around its read-modify-write.
/// Runs `write` (an own write into the photo file `file`) and closes it like every own write
/// into a JPEG or PSD: restamps the identity by compare-and-set, its digests from the file read
/// back as the ingest reads it (nothing restamped when that read fails or the file changed
/// meanwhile), and announces "master" when the file changed on disk. Returns `write`'s error
/// unchanged (nothing restamped).
Result<void> own_photo_write(const ServerState& state, std::string_view lr_id,
                             const std::filesystem::path& file,
                             const std::function<Result<void>()>& write);
/// Runs `write` (an own write into the sidecar `file`) and restamps `sidecar_sig`, announces
/// "sidecar" and tells the page when the sidecar's signature changed. `write`'s error unchanged.
Result<void> own_sidecar_write(const ServerState& state, std::string_view lr_id,
                               const std::filesystem::path& file,
                               const std::function<Result<void>()>& write);
/// Applies each lineage edit to its JPEG, restamping after each; a failed edit prints
/// "[wrenlo] folder keyword write <path>: <error>" and marks the photo pending.
void write_lineage_now(const ServerState& state, std::string_view lr_id,
                       std::vector<DeferredLineage> lineages);
/// Records a "metadata_written" change {"files":[{mtime, mtimeMs, path, role, size}]} for the
/// photo on `conn` (the caller holds the writer); nothing when the file or photo is missing.
void announce_file_written(db::Connection& conn, std::string_view lr_id,
                           const std::filesystem::path& path, std::string_view role);

/// When this thread's buffer is armed: keeps a copy of `item` and answers true (the caller must
/// not write); otherwise false (the caller writes at once).
bool defer_lineage_write(const DeferredLineage& item);
/// Arms this thread's buffer with an empty list, dropping whatever it held unwritten.
void arm_lineage_deferral();
/// Takes out of this thread's buffer the held edits of `path` (the file a packet write is about
/// to rewrite), in order; the buffer stays armed. Empty when not armed.
std::vector<DeferredLineage> take_deferred_lineage(const std::filesystem::path& path);
/// Takes this thread's list (leaving the buffer not armed) and writes it with
/// `write_lineage_now`.
void flush_deferred_lineage(const ServerState& state, std::string_view lr_id);

/// Marks the photo in `file_sync_pending` (one row per photo, the first `since` kept); errors
/// are dropped.
void mark_file_sync_pending(const ServerState& state, std::string_view lr_id);
/// Removes the photo's mark; errors are dropped.
void clear_file_sync_pending(const ServerState& state, std::string_view lr_id);
/// Whether the photo is marked; false when the query fails.
bool file_sync_is_pending(const ServerState& state, std::string_view lr_id);

/// Runs `step`, writes of the photo's file or sidecar, contained: true when none of them marked
/// the photo pending. Whatever it throws (an allocation failure among them) is a write that did
/// not reach the file: told on standard error, the photo marked pending (an empty `lr_id` marks
/// nothing). Never throws.
bool file_step_reached(const ServerState& state, std::string_view lr_id,
                       const std::function<void()>& step) noexcept;

} // namespace server
