// Own writes into photo files and sidecars, with the compare-and-set restamp of the photo's
// file identity, the journal notice, the per-thread lineage deferral and the pending mark.
#include "desktop/metadata/own_writes.hpp"

#include "core/applog/applog.hpp"
#include "core/common/contained.hpp"
#include "core/journal/journal.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/platform/path_text.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/xmp/files.hpp"
#include "desktop/metadata/file_sync_hold.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <optional>

namespace server {

namespace {

// The callers compare stats of their own `file` argument around this write, while the bytes go to
// `target.path`. Both must name the same file, otherwise the change goes unseen and nothing is
// restamped or announced.
Result<void> own_write_packet_to(const MetaTarget& target, std::string_view packet) {
    switch (target.kind) {
    case MetaTarget::Kind::Sidecar: return xmp::write_packet_sidecar(target.path, packet);
    case MetaTarget::Kind::JpegEmbedded: return xmp::write_packet_jpeg(target.path, packet);
    case MetaTarget::Kind::PsdEmbedded: return xmp::write_packet_psd(target.path, packet);
    }
    return {};
}

// A missing file still yields a signature, the one for no companion, so a sidecar that the write
// creates is compared like one it alters.
std::string own_sidecar_sig(const std::filesystem::path& file) {
    auto stat = source_scan::file_stat_quick(file);
    if (!stat) return source_scan::sidecar_sig_of(std::nullopt);
    return source_scan::sidecar_sig_of(source_scan::CompanionStat{stat->mtime, stat->size});
}

// The digests of the bytes `file` holds after an own write, read as the ingest reads them, so
// that the photo is found by them once moved. Nothing when the file cannot be read or changed
// since `written` (its stamps stay as they were: the next scan reads it as changed elsewhere).
std::optional<pixel_sig::Digests> own_write_digests(const std::filesystem::path& file,
                                                    const source_scan::FileStat& written) {
    // The read comes before the stat on purpose: a stat still equal to `written` afterwards ties
    // these bytes to that state. Checked the other way round, a change during the read would pass
    // unnoticed. A file that vanished gives an empty stat, which also compares unequal.
    auto read = raw_read::read_for_analysis(file);
    if (!read || source_scan::file_stat_quick(file) != written) return std::nullopt;
    return pixel_sig::digests(read->bytes);
}

// Only the thread that armed it sees its buffer: keyword delivery and the routing of one photo
// run on one thread.
thread_local std::optional<std::vector<DeferredLineage>> deferred_lineage_buffer;

} // namespace

Result<void> own_photo_write(const ServerState& state, std::string_view lr_id,
                             const std::filesystem::path& file,
                             const std::function<Result<void>()>& write) {
    // Taken before the write because these values are the key of the compare-and-set below; once
    // the file is rewritten they can no longer be read from disk.
    const auto before = source_scan::file_stat_quick(file);
    if (auto done = write(); !done) return done;
    const auto after = source_scan::file_stat_quick(file);
    // Without both stats there is no pair of states to move between, and equal stats mean nothing
    // to record. Either way the write counts as a success and no journal entry is made.
    if (!before || !after || *before == *after) return {};
    // The fuller stat supplies the birth time. If it fails, the inode from the quick stat is kept
    // and the birth time is stored as NULL.
    const auto full = source_scan::file_stat(file);
    const std::uint64_t ino = full ? full->ino : after->ino;
    const std::optional<std::int64_t> birth_ns = full ? full->birth_ns : std::nullopt;
    auto* app = state.app();
    if (!app) return {};
    // The file is read back before the writer lock is taken, so the database writer is not held
    // during that read.
    const std::optional<pixel_sig::Digests> digests = own_write_digests(file, *after);
    auto writer = app->db.writer.lock();
    // Compare-and-set: with a `before` of mtime 100 and size 5000, a row holding 100 and 5000
    // moves to the new values, while a row holding 90 matches nothing and stays as it is. A NULL
    // mtime or size counts as 0, and an inode of 0 or NULL on either side is treated as unknown
    // and does not block the match. The announcement below happens whether or not a row matched.
    if (digests)
        (void)writer->execute(
            "UPDATE images SET file_mtime = ?, file_size = ?, file_ino = ?, file_birth_ns = ?, "
            "file_digest = ?, pixel_sig = ? WHERE lr_id = ? AND COALESCE(file_mtime, 0) = ? AND "
            "COALESCE(file_size, 0) = ? AND (? = 0 OR COALESCE(file_ino, 0) = 0 OR file_ino = ?)",
            {after->mtime, after->size, ino, birth_ns, digests->file_digest, digests->pixel_sig,
             lr_id, before->mtime, before->size, before->ino, before->ino});
    announce_file_written(*writer, lr_id, file, "master");
    return {};
}

Result<void> own_sidecar_write(const ServerState& state, std::string_view lr_id,
                               const std::filesystem::path& file,
                               const std::function<Result<void>()>& write) {
    const std::string before = own_sidecar_sig(file);
    if (auto done = write(); !done) return done;
    const std::string after = own_sidecar_sig(file);
    if (before == after) return {};
    auto* app = state.app();
    if (!app) return {};
    {
        // The inner block ends the writer lock before the page is told, so the message goes out
        // after the row update and the journal entry have been attempted.
        auto writer = app->db.writer.lock();
        (void)writer->execute(
            "UPDATE images SET sidecar_sig = ? WHERE lr_id = ? AND sidecar_sig = ?",
            {after, lr_id, before});
        announce_file_written(*writer, lr_id, file, "sidecar");
    }
    state.send_ui(FilesWritten{std::string(lr_id)});
    return {};
}

Result<void> restamp_after_own_write(const ServerState& state, std::string_view lr_id,
                                     const std::filesystem::path& file, const MetaTarget& target,
                                     std::string_view packet) {
    // The lock is taken before the first stat, because `own_photo_write` does not take it: the
    // before-stat, the write and the restamp must form one step for this photo.
    PhotoWriteLock photo_lock{std::string(lr_id)};
    return own_photo_write(state, lr_id, file, [&] { return own_write_packet_to(target, packet); });
}

Result<void> restamp_sidecar_after_own_write(const ServerState& state, std::string_view lr_id,
                                             const std::filesystem::path& file,
                                             const MetaTarget& target, std::string_view packet) {
    PhotoWriteLock photo_lock{std::string(lr_id)};
    return own_sidecar_write(state, lr_id, file, [&] { return own_write_packet_to(target, packet); });
}

void write_lineage_now(const ServerState& state, std::string_view lr_id,
                       std::vector<DeferredLineage> lineages) {
    if (lineages.empty()) return;
    // One lock spans the whole list, so the edits follow each other without another holder of this
    // photo's lock in between.
    PhotoWriteLock photo_lock{std::string(lr_id)};
    for (const auto& item : lineages) {
        // Each edit starts from the state the previous one left: sizes 5000 to 5040, then 5040 to
        // 5060. If the first restamp is skipped, the row still says 5000 and the second, looking
        // for 5040, matches nothing.
        auto done = own_photo_write(state, lr_id, item.path, [&] {
            return item.add ? xmp::add_keywords_jpeg(item.path, item.keywords)
                            : xmp::remove_keywords_jpeg(item.path, item.keywords,
                                                        item.removal_text);
        });
        // A failed edit does not end the loop; the remaining ones are still tried.
        if (!done) {
            std::fprintf(stderr, "[wrenlo] folder keyword write %s: %s\n",
                         platform::display_text(item.path).c_str(),
                         done.error().message.c_str());
            mark_file_sync_pending(state, lr_id);
        }
    }
}

void announce_file_written(db::Connection& conn, std::string_view lr_id,
                           const std::filesystem::path& path, std::string_view role) {
    struct ::stat meta {};
    if (::stat(path.c_str(), &meta) != 0) return;
    nlohmann::json file = {{"path", platform::display_text(path)},
                           {"role", std::string(role)},
                           {"size", static_cast<std::uint64_t>(meta.st_size)}};
    // Times before the epoch are sent as null in both fields.
    if (meta.st_mtim.tv_sec >= 0) {
        const std::int64_t seconds = meta.st_mtim.tv_sec;
        file["mtime"] = seconds;
        // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12345.
        file["mtimeMs"] = seconds * 1000 + meta.st_mtim.tv_nsec / 1'000'000;
    } else {
        file["mtime"] = nullptr;
        file["mtimeMs"] = nullptr;
    }
    const nlohmann::json payload = {{"files", nlohmann::json::array({file})}};
    journal::record_change(conn, lr_id, journal::metadata_written, &payload);
}

bool defer_lineage_write(const DeferredLineage& item) {
    // An empty optional means not armed, which differs from an armed but empty list: only the
    // former sends the caller to write at once.
    if (!deferred_lineage_buffer) return false;
    deferred_lineage_buffer->push_back(item);
    return true;
}

void arm_lineage_deferral() {
    deferred_lineage_buffer.emplace();
}

std::vector<DeferredLineage> take_deferred_lineage(const std::filesystem::path& path) {
    std::vector<DeferredLineage> taken;
    if (!deferred_lineage_buffer) return taken;
    auto& held = *deferred_lineage_buffer;
    std::vector<DeferredLineage> kept;
    // Paths are compared as written, without consulting the disk, so two spellings of one file do
    // not match. Both lists keep their original order.
    for (auto& item : held) (item.path == path ? taken : kept).push_back(std::move(item));
    held = std::move(kept);
    return taken;
}

void flush_deferred_lineage(const ServerState& state, std::string_view lr_id) {
    std::vector<DeferredLineage> items;
    if (deferred_lineage_buffer) items = std::move(*deferred_lineage_buffer);
    // Disarmed before the writes begin, so an edit offered from here on is no longer held back.
    deferred_lineage_buffer.reset();
    write_lineage_now(state, lr_id, std::move(items));
}

void mark_file_sync_pending(const ServerState& state, std::string_view lr_id) {
    // Noted ahead of the database check, so the failure registers even when there is no app to
    // store the mark in.
    note_file_sync_failure();
    auto* app = state.app();
    if (!app) return;
    auto writer = app->db.writer.lock();
    (void)writer->execute("INSERT INTO file_sync_pending (lr_id) SELECT ? WHERE NOT EXISTS "
                          "(SELECT 1 FROM file_sync_pending WHERE lr_id = ?)",
                          {lr_id, lr_id});
}

void clear_file_sync_pending(const ServerState& state, std::string_view lr_id) {
    auto* app = state.app();
    if (!app) return;
    auto writer = app->db.writer.lock();
    (void)writer->execute("DELETE FROM file_sync_pending WHERE lr_id = ?", {lr_id});
}

bool file_sync_is_pending(const ServerState& state, std::string_view lr_id) {
    auto* app = state.app();
    if (!app) return false;
    auto writer = app->db.writer.lock();
    auto counted =
        writer->execute("SELECT count(*) FROM file_sync_pending WHERE lr_id = ?", {lr_id});
    if (!counted || counted->row_count() == 0) return false;
    return counted->get_int64(0, 0).value_or(0) > 0;
}

bool file_step_reached(const ServerState& state, std::string_view lr_id,
                       const std::function<void()>& step) noexcept {
    // Must exist before `step` runs, so that failures noted during it are seen.
    const FileWriteWatch watch;
    auto done = common::contained(step);
    // A normal return is not enough: `write_lineage_now`, for one, swallows its errors and only
    // marks the photo, which the watch reports.
    if (done) return !watch.failed();
    (void)common::contained([&] {
        // Contained a second time because building these texts and marking the photo can throw
        // too, and an exception leaving this noexcept function would end the process.
        std::fprintf(stderr, "[wrenlo] file write of %s did not reach the file: %s\n",
                     applog::escape_control(lr_id).c_str(),
                     applog::escape_control(done.error().message).c_str());
        if (!lr_id.empty()) mark_file_sync_pending(state, lr_id);
    });
    return false;
}

} // namespace server
