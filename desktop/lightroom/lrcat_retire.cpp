// Retiring the photos deleted from Lightroom: only from a catalog read that can be trusted, and
// never when the loss looks implausible or the catalog name named another file.
#include "desktop/lightroom/lrcat_retire.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/photos.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/source_scan/plan.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace server {
namespace {

namespace fs = std::filesystem;

/// Size and modification time of a file, nothing when unreadable.
std::optional<std::pair<std::uintmax_t, fs::file_time_type>> scan_file_stamp(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return std::pair(size, time);
}

/// All photo ids of the catalog when the read can be trusted for retirement: from a live
/// connection, or from a snapshot of a file at rest (no side file, unchanged across the read).
/// `why` says why the read was not trusted; nothing with an empty `why` means no ids at all.
std::optional<lrcat::IdSet> consistent_photo_ids(const std::string& path, std::string& why) {
    if (auto live = lrcat::open_catalog_live(path)) {
        auto ids = lrcat::all_photo_ids(*live);
        if (ids) return std::move(*ids);
        return std::nullopt;
    }
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        std::error_code ec;
        if (fs::exists(path + side, ec)) {
            why = fmt::format("a \"{}\" file lies beside the catalog", side);
            return std::nullopt;
        }
    }
    const auto before = scan_file_stamp(path);
    auto snapshot = lrcat::open_sqlite_immutable(path);
    if (!before || !snapshot) return std::nullopt;
    auto ids = lrcat::all_photo_ids(*snapshot);
    if (!ids) return std::nullopt;
    if (scan_file_stamp(path) != before) {
        why = "the catalog file changed while it was read";
        return std::nullopt;
    }
    return std::move(*ids);
}

} // namespace

void retire_deleted_photos(const ServerState& state, AppState& app, const std::string& name,
                           const std::string& path) {
    const std::string quoted = common::debug_quoted(name);
    std::string why;
    auto catalog_ids = consistent_photo_ids(path, why);
    if (!catalog_ids) {
        if (!why.empty()) scan_log(fmt::format("lrcat scan {}: {} — nothing retired", quoted, why));
        return;
    }
    if (catalog_ids->empty()) return;
    std::vector<std::string> known;
    bool clash = false;
    {
        auto writer = app.db.writer.lock();
        auto rows =
            writer->execute("SELECT lr_id FROM images WHERE catalog = ?", {db::Param(name)});
        if (rows)
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                if (auto id = rows->get_text(r, 0)) known.push_back(std::move(*id));
        clash = database_migrations::get_setting(
                    writer.conn(), fmt::format("lr_catalog_name_clash_v1:{}", name), "0") == "1";
    }
    std::vector<std::string> gone;
    for (const std::string& id : known)
        if (!catalog_ids->contains(id)) gone.push_back(id);
    if (gone.empty()) return;
    if (clash) {
        scan_log(fmt::format("lrcat scan {}: {} photo(s) absent from the catalog but this name "
                             "named another catalog file — nothing retired",
                             quoted, gone.size()));
        return;
    }
    if (known.size() >= 10 && 100 * gone.size() >= 50 * known.size()) {
        const source_scan::ImplausibleRetire reason =
            source_scan::MassLoss{gone.size(), known.size()};
        const auto& loss = std::get<source_scan::MassLoss>(reason);
        scan_log(fmt::format("lrcat scan {}: {} photo(s) absent from the catalog but the loss "
                             "looks implausible (MassLoss {{ lost: {}, known: {} }}) — nothing "
                             "retired, the manual clean-up (/orphans) stays available",
                             quoted, gone.size(), loss.lost, loss.known));
        return;
    }
    Result<Removed> removed;
    {
        rt::Semaphore::Permit permit = app.bulk_write_gate.acquire();
        auto writer = app.db.writer.lock();
        removed = remove_images_by_lr_ids(writer.conn(), gone);
    }
    if (!removed) {
        scan_log(fmt::format("lrcat scan {}: retire error: {}", quoted, removed.error().message));
        return;
    }
    scan_log(fmt::format("lrcat scan {}: retired {} photo(s) deleted from Lightroom, {} detections",
                         quoted, removed->photos, removed->detections));
    for (const std::string& id : gone)
        for (bool display : {false, true}) {
            std::error_code ec;
            fs::remove(thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(id), display), ec);
        }
    state.send_ui(DataChanged{});
}

} // namespace server
