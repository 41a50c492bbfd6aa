// Kept-aside photos brought back by a folder scan's plan (same path or identity) or its ingest
// (same bytes), and photos of another folder source found gone, or of the source on a disk away
// or outside a scan's chosen folders, whose bytes turn up.
#include "desktop/ingest/returning_photo.hpp"

#include "core/applog/applog.hpp"
#include "core/common/contained.hpp"
#include "core/database/photo_source_move.hpp"
#include "core/image_source/decode.hpp"
#include "core/journal/journal.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/mount_top.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/source_scan/digest_pick.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/ingest/returning_photo_seam.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace server {
namespace {

namespace fs = std::filesystem;

/// Writes the thumbnail from decoded pixels and drops the display image made from the old file;
/// false when it was not written. The versions are the caller's to stamp.
bool write_returned_thumb(AppState& app, std::string_view lr_id, const common::PixelBytes& rgba,
                          std::uint32_t width, std::uint32_t height) {
    auto jpeg = encode_thumb_from_rgba(rgba, width, height, 800);
    if (!jpeg) return false;
    const auto path = thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), false);
    if (!write_thumb_file(path, std::string_view(reinterpret_cast<const char*>(jpeg->data()),
                                                 jpeg->size())))
        return false;
    (void)drop_display_files(app.thumbs_dir, app.hires_store, lr_id);
    return true;
}

bool thumb_from_file(AppState& app, std::string_view lr_id, const fs::path& path) {
    if (owed_thumbnail_decode_for_tests) owed_thumbnail_decode_for_tests(path.native());
    auto read = raw_read::read_for_analysis(path);
    if (!read) return false;
    auto decoded = image_source::decode_image_bytes(read->bytes, path);
    if (!decoded) return false;
    return write_returned_thumb(app, lr_id, decoded->rgba, decoded->width, decoded->height);
}

/// Stamps the thumbnails made and clears what the photos are owed; a failure is logged.
void settle_owed(AppState& app, std::span<const std::string> made,
                 std::span<const std::string> failed) {
    auto writer = app.db.writer.lock();
    if (auto done = database::settle_thumbnails(*writer, made, failed, thumb_version_now()); !done)
        applog::durable(fmt::format("{} thumbnail(s) of photos brought back not stamped ({})",
                                    made.size() + failed.size(), done.error().message));
}

/// A stored photo's file is gone only when its source's folder can be read, the file's status
/// says it is not there, and the folder where its file system began, when stored, is one now
/// (a drive that is away tells nothing, also when its mount point is an empty folder).
bool file_gone(const database::DigestPhoto& photo) {
    if (photo.root.empty() || photo.path.empty()) return false;
    if (!photo.mount_top.empty() && !platform::is_mount_top(fs::path(photo.mount_top)))
        return false;
    std::error_code ec;
    fs::directory_iterator root(fs::path(photo.root), ec);
    if (ec) return false;
    (void)fs::status(fs::path(photo.path), ec);
    return ec == std::errc::no_such_file_or_directory;
}

/// The photo a file with `digest` at `path` is, among the kept-aside ones and those gone from
/// another source; nothing when none is or they cannot be told apart.
std::optional<database::DigestPhoto> returning_photo_for(const ServerState& state,
                                                         const std::string& digest,
                                                         std::string_view path,
                                                         const PhotosElsewhere* elsewhere) {
    AppState* app = state.app();
    std::vector<database::DigestPhoto> photos;
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        photos = database::kept_aside_with_digest(*reader, digest);
    }
    if (elsewhere != nullptr) {
        for (const auto* gone : {&elsewhere->by_digest, &elsewhere->left_out}) {
            const auto [from, to] = gone->equal_range(digest);
            for (auto it = from; it != to; ++it)
                if (file_gone(it->second)) photos.push_back(it->second);
        }
        // Not asked through `file_gone`: their disk is away, which tells nothing.
        const auto [held_from, held_to] = elsewhere->held.equal_range(digest);
        for (auto it = held_from; it != held_to; ++it) photos.push_back(it->second);
    }
    if (photos.empty()) return std::nullopt;
    std::vector<source_scan::GoneCopy> copies;
    copies.reserve(photos.size());
    for (const database::DigestPhoto& photo : photos)
        copies.push_back({photo.path, photo.retired_at.value_or(elsewhere ? elsewhere->now : 0)});
    const auto picked = source_scan::pick_gone_copy(copies, path);
    if (!picked) return std::nullopt;
    return photos[*picked];
}

/// The stored photo `photo` of another source, its file gone, is the item's file: its row and
/// the rows naming its source move to `catalog`; its thumbnail (same bytes) stays. With
/// `at_path`, only while the photo is still stored there.
bool move_gone_here(const ServerState& state, std::string_view catalog,
                    const database::DigestPhoto& photo, const database::ReturnedFile& file,
                    std::optional<std::string_view> at_path = std::nullopt) {
    AppState* app = state.app();
    std::unique_lock gate(app->removal_gate);
    auto writer = app->db.writer.lock();
    auto moved = database::move_gone_photo(*writer, photo.catalog, catalog, file, at_path);
    if (!moved) {
        applog::durable(fmt::format("source {:?}: photo {} of {:?} not moved here ({})",
                                    std::string(catalog), applog::escape_control(photo.lr_id),
                                    photo.catalog, moved.error().message));
        return false;
    }
    if (!*moved) return false;
    const std::int64_t id = **moved;
    journal::record_changes_for_images(*writer, std::span(&id, 1), journal::analysis_done);
    return true;
}

/// A held photo's disk is back with its file where it was stored: that file is the photo, so a
/// new file of its bytes is a copy.
bool held_file_back(const database::DigestPhoto& photo) {
    if (!platform::is_mount_top(fs::path(photo.mount_top))) return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(photo.path), ec));
}

/// Whether `photos` holds the photo `lr_id` under `digest`.
bool holds_photo(const std::unordered_multimap<std::string, database::DigestPhoto>& photos,
                 const std::string& digest, std::string_view lr_id) {
    const auto [from, to] = photos.equal_range(digest);
    return std::any_of(from, to, [&](const auto& entry) { return entry.second.lr_id == lr_id; });
}

/// The source's photo `photo`, which the scan did not retire (`held` back while its disk is
/// away, else left out of a scan of chosen folders), is the item's file moved: its row takes
/// the file, unless the disk is back with the photo's file, the left-out photo's file is no
/// longer gone, or the row left its stored path (another file took it first).
bool take_own_photo(const ServerState& state, std::string_view catalog,
                    const source_scan::IngestItem& item, const database::DigestPhoto& photo,
                    const std::string& digest, bool held) {
    if (held ? held_file_back(photo) : !file_gone(photo)) return false;
    const database::ReturnedFile file{photo.lr_id, item.path,     item.rel_dir,
                                      item.mtime,  item.size,     item.ino,
                                      digest,      item.birth_ns, item.mount_top};
    if (!move_gone_here(state, catalog, photo, file, photo.path)) return false;
    stderr_line(fmt::format("[wrenlo] source ingest {}: the same bytes as {}, {}",
                            applog::escape_control(item.path), applog::escape_control(photo.lr_id),
                            held ? "its disk away, moved off it"
                                 : "its file gone, moved into the scanned folders"));
    state.send_ui(ThumbnailUpdated{photo.lr_id});
    return true;
}

/// The photos `lr_ids` of `catalog` by file digest, `root` given as their source's folder.
std::unordered_multimap<std::string, database::DigestPhoto>
own_photos_by_digest(const ServerState& state, std::string_view catalog, std::string_view root,
                     std::span<const std::string> lr_ids) {
    std::unordered_multimap<std::string, database::DigestPhoto> out;
    AppState* app = state.app();
    if (app == nullptr || lr_ids.empty()) return out;
    std::vector<database::DigestPhoto> photos;
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        photos = database::stored_digests_of(*reader, catalog, lr_ids);
    }
    out.reserve(photos.size());
    for (database::DigestPhoto& photo : photos) {
        photo.root = std::string(root);
        std::string digest = photo.digest;
        out.emplace(std::move(digest), std::move(photo));
    }
    return out;
}

} // namespace

PhotosElsewhere photos_elsewhere(const ServerState& state, std::string_view catalog,
                                 std::int64_t now) {
    PhotosElsewhere out;
    out.now = now;
    AppState* app = state.app();
    if (app == nullptr) return out;
    std::vector<database::DigestPhoto> photos;
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        photos = database::stored_digests_elsewhere(*reader, catalog);
    }
    out.by_digest.reserve(photos.size());
    for (database::DigestPhoto& photo : photos) {
        std::string digest = std::move(photo.digest);
        out.by_digest.emplace(std::move(digest), std::move(photo));
    }
    return out;
}

void add_held_photos(const ServerState& state, std::string_view catalog,
                     std::span<const std::string> held_away, PhotosElsewhere& out) {
    // No root: a held photo is never asked through `file_gone`.
    out.held = own_photos_by_digest(state, catalog, {}, held_away);
}

void add_left_out_photos(const ServerState& state, std::string_view catalog, std::string_view root,
                         std::span<const std::string> left_out, PhotosElsewhere& out) {
    out.left_out = own_photos_by_digest(state, catalog, root, left_out);
}

std::vector<std::string> bring_back_retired(const ServerState& state, std::string_view catalog,
                                            std::span<const database::ReturnedFile> files,
                                            const std::function<void(std::size_t)>& progress) {
    std::vector<std::string> back;
    AppState* app = state.app();
    if (app == nullptr || files.empty()) return back;
    bool restored_any = false;
    for (std::size_t at = 0; at < files.size(); at += kReturningRun) {
        const auto run = files.subspan(at, std::min(kReturningRun, files.size() - at));
        {
            std::unique_lock gate(app->removal_gate);
            auto writer = app->db.writer.lock();
            auto restored = database::restore_retired(*writer, catalog, run);
            if (!restored) {
                applog::durable(fmt::format("source {:?}: {} kept-aside photo(s) not brought back "
                                            "({})",
                                            std::string(catalog), run.size(),
                                            restored.error().message));
            } else if (!restored->image_ids.empty()) {
                journal::record_changes_for_images(*writer, restored->image_ids,
                                                   journal::analysis_done);
                back.insert(back.end(), restored->lr_ids.begin(), restored->lr_ids.end());
                restored_any = true;
            }
        }
        if (progress) progress(at + run.size());
    }
    if (restored_any) {
        auto writer = app->db.writer.lock();
        (void)writer->exec("CHECKPOINT");
    }
    return back;
}

std::size_t make_owed_thumbnails(const ServerState& state,
                                 std::span<const database::OwedThumbnail> photos,
                                 std::size_t workers) {
    AppState* app = state.app();
    if (app == nullptr || photos.empty()) return 0;
    std::size_t made_count = 0;
    for (std::size_t at = 0; at < photos.size(); at += kReturningRun * workers) {
        const auto run = photos.subspan(at, std::min(kReturningRun * workers, photos.size() - at));
        // Decoding is the cost: shared out over the threads; the stamps go in runs.
        std::vector<char> made(run.size(), 0);
        std::atomic<std::size_t> next{0};
        // Each photo is its own work on every thread: one whose decode throws is owed nothing
        // more, as an unreadable file, and the others go on.
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < run.size();) {
                if (run[i].path.empty()) continue;
                auto done = common::contained(
                    [&] { return thumb_from_file(*app, run[i].lr_id, run[i].path); });
                if (!done)
                    applog::durable(fmt::format("thumbnail of photo {} brought back not made from "
                                                "{} ({})",
                                                applog::escape_control(run[i].lr_id),
                                                applog::escape_control(run[i].path),
                                                applog::escape_control(done.error().message)));
                made[i] = done.value_or(false);
            }
        };
        {
            std::vector<std::jthread> threads;
            try {
                for (std::size_t t = 1; t < std::min(workers, run.size()); ++t)
                    threads.emplace_back(work);
            } catch (const std::system_error&) {
                // No more threads: those started and this one share the run.
            }
            work();
        }
        for (std::size_t from = 0; from < run.size(); from += kReturningRun) {
            std::vector<std::string> done, failed;
            for (std::size_t i = from; i < std::min(from + kReturningRun, run.size()); ++i)
                (made[i] ? done : failed).push_back(run[i].lr_id);
            settle_owed(*app, done, failed);
            made_count += done.size();
            for (const std::string& lr_id : done) state.send_ui(ThumbnailUpdated{lr_id});
        }
    }
    return made_count;
}

std::optional<database::DigestPhoto> gone_holder(const PhotosElsewhere* elsewhere,
                                                 std::string_view lr_id, std::string_view digest) {
    if (elsewhere == nullptr || digest.empty()) return std::nullopt;
    const auto [from, to] = elsewhere->by_digest.equal_range(std::string(digest));
    for (auto it = from; it != to; ++it) {
        if (it->second.lr_id != lr_id) continue;
        if (!file_gone(it->second)) return std::nullopt;
        // The map's key holds the digest.
        database::DigestPhoto photo = it->second;
        photo.digest = it->first;
        return photo;
    }
    return std::nullopt;
}

bool ingest_gone_photo(const ServerState& state, std::string_view catalog,
                       const source_scan::IngestItem& item, const database::DigestPhoto& photo,
                       const std::string& digest) {
    if (state.app() == nullptr) return false;
    const database::ReturnedFile file{photo.lr_id, item.path,     item.rel_dir,
                                      item.mtime,  item.size,     item.ino,
                                      digest,      item.birth_ns, item.mount_top};
    if (!move_gone_here(state, catalog, photo, file)) return false;
    stderr_line(fmt::format("[wrenlo] source ingest {}: the same bytes as {} of {:?}, its file "
                            "gone, moved here",
                            applog::escape_control(item.path), applog::escape_control(photo.lr_id),
                            photo.catalog));
    state.send_ui(ThumbnailUpdated{photo.lr_id});
    return true;
}

bool ingest_returning_by_digest(const ServerState& state, std::string_view catalog,
                                const source_scan::IngestItem& item, const std::string& digest,
                                const AcquiredFrame& frame, const PhotosElsewhere* elsewhere) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    const std::optional<database::DigestPhoto> photo =
        returning_photo_for(state, digest, item.path, elsewhere);
    if (!photo) return false;
    // Live rows: another source's are gone photos, this source's are held or left out.
    if (!photo->retired_at && photo->catalog == catalog)
        return take_own_photo(state, catalog, item, *photo, digest,
                              holds_photo(elsewhere->held, digest, photo->lr_id));
    if (!photo->retired_at) return ingest_gone_photo(state, catalog, item, *photo, digest);
    const database::ReturnedFile file{photo->lr_id, item.path,     item.rel_dir,
                                      item.mtime,   item.size,     item.ino,
                                      digest,       item.birth_ns, item.mount_top};
    if (bring_back_retired(state, catalog, std::span(&file, 1)).empty()) return false;
    // A thumbnail not written stays owed: the next scan makes it from the file.
    const std::string lr_id = photo->lr_id;
    if (write_returned_thumb(*app, lr_id, frame.rgba, frame.width, frame.height))
        settle_owed(*app, std::span(&lr_id, 1), {});
    stderr_line(fmt::format("[wrenlo] source ingest {}: the same bytes as {}, kept aside, brought back",
                            applog::escape_control(item.path), applog::escape_control(photo->lr_id)));
    state.send_ui(ThumbnailUpdated{photo->lr_id});
    return true;
}

} // namespace server
