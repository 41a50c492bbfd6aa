// Kept-aside photos brought back by a folder scan's plan (same path or identity) or its ingest
// (same bytes).
#include "desktop/ingest/returning_photo.hpp"

#include "core/applog/applog.hpp"
#include "core/image_source/decode.hpp"
#include "core/journal/journal.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/raw_read/raw_read.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace server {
namespace {

/// Writes the thumbnail from decoded pixels and stamps its version; false when it was not written.
bool write_returned_thumb(AppState& app, std::string_view lr_id, const common::PixelBytes& rgba,
                          std::uint32_t width, std::uint32_t height) {
    auto jpeg = encode_thumb_from_rgba(rgba, width, height, 800);
    if (!jpeg) return false;
    const auto path = thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), false);
    if (!write_thumb_file(path, std::string_view(reinterpret_cast<const char*>(jpeg->data()),
                                                 jpeg->size())))
        return false;
    auto writer = app.db.writer.lock();
    stamp_thumb_version(*writer, lr_id, false, thumb_version_now());
    // The display image went with the photo: the stored one's version and preview are stale.
    invalidate_display_cache(*writer, app.thumbs_dir, app.hires_store, lr_id);
    return true;
}

} // namespace

std::vector<std::string> bring_back_retired(const ServerState& state, std::string_view catalog,
                                            std::span<const database::ReturnedFile> files) {
    std::vector<std::string> back;
    AppState* app = state.app();
    if (app == nullptr || files.empty()) return back;
    std::unique_lock gate(app->removal_gate);
    auto writer = app->db.writer.lock();
    auto restored = database::restore_retired(*writer, catalog, files);
    if (!restored) {
        applog::durable(fmt::format("source {:?}: kept-aside photos not brought back ({})",
                                    std::string(catalog), restored.error().message));
        return back;
    }
    if (restored->empty()) return back;
    journal::record_changes_for_images(*writer, *restored, journal::analysis_done);
    (void)writer->exec("CHECKPOINT");
    // The identifiers of the rows that came back, in the order of `files`.
    for (const database::ReturnedFile& file : files) {
        auto row = writer->execute("SELECT id FROM images WHERE lr_id = ?", {file.lr_id});
        const auto id = row && row->row_count() > 0 ? row->get_int64(0, 0) : std::nullopt;
        if (id && std::find(restored->begin(), restored->end(), *id) != restored->end())
            back.push_back(file.lr_id);
    }
    return back;
}

bool rebuild_thumb_from_file(const ServerState& state, std::string_view lr_id,
                             const std::filesystem::path& path) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    auto read = raw_read::read_for_analysis(path);
    if (!read) return false;
    auto decoded = image_source::decode_image_bytes(read->bytes, path);
    if (!decoded) return false;
    return write_returned_thumb(*app, lr_id, decoded->rgba, decoded->width, decoded->height);
}

bool ingest_returning_by_digest(const ServerState& state, std::string_view catalog,
                                const source_scan::IngestItem& item, const std::string& digest,
                                const AcquiredFrame& frame) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    std::optional<std::string> kept;
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        kept = database::retired_with_digest(*reader, catalog, digest);
    }
    if (!kept) return false;
    const database::ReturnedFile file{*kept,     item.path, item.rel_dir, item.mtime,
                                      item.size, item.ino,  digest,       item.birth_ns};
    if (bring_back_retired(state, catalog, std::span(&file, 1)).empty()) return false;
    (void)write_returned_thumb(*app, *kept, frame.rgba, frame.width, frame.height);
    stderr_line(fmt::format("[wrenlo] source ingest {}: the same bytes as {}, kept aside, brought back",
                            applog::escape_control(item.path), applog::escape_control(*kept)));
    state.send_ui(ThumbnailUpdated{*kept});
    return true;
}

} // namespace server
