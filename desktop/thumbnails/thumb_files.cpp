// Thumbnail folder layout, stale-path recovery, version stamps and display cache invalidation.
#include "desktop/thumbnails/thumb_files.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/appender.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/transaction.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/thumbnails/hires_store.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace server {

namespace fs = std::filesystem;

namespace {

// The two shard folders of a safe id.
std::pair<std::string, std::string> shard_of(std::string_view safe_id) {
    // A cut inside a multi-byte UTF-8 character would give an invalid folder name, so a part that
    // cannot be cut cleanly becomes "__". "abcdef" gives "ab" and "cd", "abc" gives "ab" and "__",
    // and "a" gives "__" twice.
    const bool cut2 = common::char_boundary(safe_id, 2);
    std::string first = safe_id.size() >= 2 && cut2 ? std::string(safe_id.substr(0, 2)) : "__";
    std::string second = safe_id.size() >= 4 && cut2 && common::char_boundary(safe_id, 4)
                             ? std::string(safe_id.substr(2, 2))
                             : "__";
    return {std::move(first), std::move(second)};
}

// For "abcdef" the result is base/ab/cd/abcdef.jpg. Writers and readers share this layout, so
// changing it would leave existing files unfound.
fs::path sharded(fs::path base, std::string_view safe_id) {
    auto [first, second] = shard_of(safe_id);
    return base / first / second / (std::string(safe_id) + ".jpg");
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && common::ascii_lower(a) == common::ascii_lower(b);
}

// The stored path's pieces after the last one naming the thumbnails folder, joined onto it;
// nothing when no piece names it, nothing follows, or a ".." follows.
std::optional<fs::path> rebased(const fs::path& thumbs_dir, std::string_view stored) {
    fs::path folder = thumbs_dir;
    // A folder path ending in a separator has an empty filename, so its parent is used to get the
    // name.
    if (folder.filename().empty()) folder = folder.parent_path();
    const std::string name = folder.filename().string();
    if (name.empty() || !platform::utf8_valid(name)) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed too. Both kinds of slash split
    // on every platform, because the path may have been stored on another system; empty pieces
    // from doubled separators are dropped.
    for (std::size_t i = 0; i <= stored.size(); ++i) {
        if (i == stored.size() || stored[i] == '/' || stored[i] == '\\') {
            if (i > start) pieces.push_back(stored.substr(start, i - start));
            start = i + 1;
        }
    }
    // Searched from the end: with the folder /data/thumbs, the stored D:\old\Thumbs\ab\cd\abcd.jpg
    // becomes /data/thumbs/ab/cd/abcd.jpg.
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (!ascii_iequal(pieces[i], name)) continue;
        if (i + 1 == pieces.size()) return std::nullopt;
        fs::path out = thumbs_dir;
        for (std::size_t k = i + 1; k < pieces.size(); ++k) {
            // A ".." could lead out of the thumbnails folder, so the whole path is refused.
            if (pieces[k] == "..") return std::nullopt;
            out /= std::string(pieces[k]);
        }
        return out;
    }
    return std::nullopt;
}

// File time in whole seconds since the Unix epoch; a missing or unreadable file gives 0, as does a
// time before the epoch.
std::uint64_t mtime_seconds(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return 0;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    return since_epoch.count() > 0 ? std::uint64_t(since_epoch.count()) : 0;
}

} // namespace

fs::path thumb_path_for(const fs::path& thumbs_dir, std::string_view safe_id, bool display) {
    return sharded(display ? thumbs_dir / "display" : thumbs_dir, safe_id);
}

fs::path xs_path_for(const fs::path& thumbs_dir, std::string_view safe_id) {
    return sharded(thumbs_dir / "xs", safe_id);
}

// Tries the standard sharded path, then the stored path as given, then the stored path moved onto
// the current folder. The result need not exist: when all fail, the stored path is returned and
// the caller finds out on opening it.
fs::path thumb_read_path(const fs::path& thumbs_dir, std::string_view lr_id,
                         std::optional<std::string_view> stored) {
    fs::path fallback = thumb_path_for(thumbs_dir, lrcat::safe_lr_id(lr_id), false);
    if (is_existing_file(fallback) || !stored) return fallback;
    const std::string_view text = common::trim_ascii(*stored);
    if (text.empty()) return fallback;
    const fs::path as_given(text);
    // A relative stored path is taken from the thumbnails folder, not from the process's working
    // directory.
    fs::path candidate = as_given.is_absolute() ? as_given : thumbs_dir / as_given;
    if (is_existing_file(candidate)) return candidate;
    if (auto moved = rebased(thumbs_dir, text); moved && is_existing_file(*moved)) return *moved;
    return candidate;
}

// Versions derived from the files' times, with 0 standing for a file that is absent.
std::pair<std::uint64_t, std::uint64_t> thumb_versions(const fs::path& thumbs_dir,
                                                       std::string_view lr_id) {
    const std::string safe = lrcat::safe_lr_id(lr_id);
    return {mtime_seconds(thumb_path_for(thumbs_dir, safe, false)),
            mtime_seconds(thumb_path_for(thumbs_dir, safe, true))};
}

void stamp_thumb_version(db::Connection& conn, std::string_view lr_id, bool display,
                         std::int64_t version) {
    // The column name is one of two constants; the values are bound.
    const std::string sql = std::string("UPDATE images SET ") +
                            (display ? "display_version" : "thumb_version") +
                            " = ? WHERE lr_id = ?";
    (void)conn.execute(sql, {version, lr_id});
}

bool drop_display_files(const fs::path& thumbs_dir, rt::Locked<HiresStore>& hires,
                        std::string_view lr_id) {
    std::error_code ec;
    const bool deleted =
        fs::remove(thumb_path_for(thumbs_dir, lrcat::safe_lr_id(lr_id), true), ec) && !ec;
    // Done whatever became of the file, since a rendering can be in memory without a display file.
    hires.with([&](HiresStore& store) { store.remove(lr_id); });
    return deleted;
}

// Clears all that is kept of a display image: the file, the in-memory rendering, the version and
// the remembered preview. Version 0 is the value a missing file has in thumb_versions. It takes no
// database lock itself, because the caller passes in the connection.
bool invalidate_display_cache(db::Connection& conn, const fs::path& thumbs_dir,
                              rt::Locked<HiresStore>& hires, std::string_view lr_id) {
    const bool deleted = drop_display_files(thumbs_dir, hires, lr_id);
    stamp_thumb_version(conn, lr_id, true, 0);
    (void)conn.execute(
        "UPDATE images SET preview_path = NULL, preview_orient = NULL WHERE lr_id = ?", {lr_id});
    return deleted;
}

Result<void> write_thumb_file(const fs::path& path, std::string_view bytes) {
    // Folders that already exist are no error, so the shard folders are created on demand. The
    // atomic write keeps readers from seeing a half-written image.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(Errc::io,
                    fmt::format("create folder {}: {}", platform::display_text(path.parent_path()),
                                ec.message()));
    return platform::write_file_atomic(path, bytes);
}

// Whole seconds, the same unit as the file times used by the backfill, so two writes within one
// second get the same version.
std::int64_t thumb_version_now() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(now.count(), 0);
}

// Fills the version columns once from the files on disk. The setting is the guard against a second
// run, which would overwrite later stamps, including the 0 of an invalidated display image, with
// file times.
void backfill_thumb_versions(db::Connection& conn, const fs::path& thumbs_dir) {
    constexpr std::string_view key = "thumb_versions_backfilled";
    if (database_migrations::get_setting(conn, key, "0") == "1") return;
    auto ids = conn.query("SELECT lr_id FROM images WHERE lr_id IS NOT NULL");
    // Marked done only when every step succeeded, so a failure runs again at the next start.
    if (!ids) return;
    auto fail_line = [](const Error& error) {
        std::fputs(fmt::format("[wrenlo] thumb/display version backfill failed (retried at the "
                               "next start): {}\n",
                               error.message)
                       .c_str(),
                   stderr);
    };
    // The versions come from the files; the rows change in one set-based statement, with the
    // mark in its transaction.
    std::vector<std::vector<db::Param>> rows;
    rows.reserve(ids->row_count());
    for (std::size_t row = 0; row < ids->row_count(); ++row) {
        auto lr_id = ids->get_text(row, 0);
        // A row whose id cannot be read is left out, while the final message still reports the
        // query's full row count.
        if (!lr_id) continue;
        auto [thumb, display] = thumb_versions(thumbs_dir, *lr_id);
        rows.push_back({*lr_id, thumb, display});
    }
    // The ids and versions go into a temporary table and are joined to the images by id, so one
    // statement replaces an update per photo. The callback sets the mark together with the update;
    // if either fails, the mark stays unset.
    auto done = db::update_from_temp(
        conn, "thumb_backfill",
        "CREATE OR REPLACE TEMP TABLE thumb_backfill (lr_id TEXT, thumb BIGINT, display BIGINT)",
        rows,
        "UPDATE images SET thumb_version = b.thumb, display_version = b.display FROM "
        "thumb_backfill b WHERE images.lr_id = b.lr_id",
        [&] { return database_migrations::set_setting(conn, key, "1"); });
    if (!done) return fail_line(done.error());
    std::fputs(
        fmt::format("[wrenlo] backfilled thumb/display versions for {} images\n", ids->row_count())
            .c_str(),
        stderr);
}

} // namespace server
