// Keyword edits written into a photo's own file: the embedded packet of a JPEG or PSD, or the
// XMP sidecar beside it.
#include "core/image_source/decode.hpp"
#include "core/platform/path_text.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/xmp/files.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/metadata/meta_target.hpp"
#include "desktop/metadata/own_writes.hpp"

#include <cstdio>

namespace server {

// Applies one keyword add or remove to the file of one photo. Settings and file type pick the
// destination: inside the JPEG or PSD, in the sidecar, or nowhere. A JPEG edit may instead be
// handed to the batch worker through defer_lineage_write; the others are written here under the
// photo's write lock, through the own-write wrappers. The function returns nothing: a missing file
// or a failed write leaves a sync-pending mark for photos outside Lightroom, and a failed write is
// also logged.
void write_keywords_into_file(ServerState& state, std::string_view lr_id, std::string_view kind,
                              std::string_view path, KwOp op,
                              const std::vector<std::string>& keywords, std::string_view root,
                              bool force_files) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const auto [auto_write, jpeg_on, psd_on] = app->settings.with([](const ServerSettings& s) {
        return std::tuple{s.auto_write_keywords, s.auto_write_keywords_jpeg,
                          s.auto_write_keywords_psd};
    });
    // force_files overrides only this general switch; the JPEG and PSD switches below still apply.
    if (!force_files && !auto_write) return;
    if (path.empty()) return;
    const bool lightroom = is_lightroom_kind(kind);
    const std::filesystem::path file{std::string(path)};
    std::error_code ec;
    // A file that cannot be seen now, such as one on an unplugged disk, is marked for a later
    // sync; a Lightroom photo gets no mark.
    if (!std::filesystem::exists(std::filesystem::status(file, ec)) || ec) {
        if (!lightroom) mark_file_sync_pending(state, lr_id);
        return;
    }

    const std::string ext = image_source::ext_of(file);
    const bool add = op == KwOp::write;
    enum class Into { jpeg, psd, sidecar, nothing } into = Into::sidecar;
    // With its switch off, a JPEG of a "havrel" catalog gets the sidecar and any other JPEG is not
    // written. PSDs follow the same rule below, and every other extension keeps the sidecar set
    // above.
    if (xmp::is_jpeg_ext(ext)) into = jpeg_on ? Into::jpeg : kind == "havrel" ? Into::sidecar : Into::nothing;
    else if (image_source::is_psd_ext(ext))
        into = psd_on ? Into::psd : kind == "havrel" ? Into::sidecar : Into::nothing;
    if (into == Into::nothing) return;

    const std::string root_text(root);
    if (into == Into::jpeg &&
        defer_lineage_write(DeferredLineage{file, keywords, root_text, add}))
        return; // written with the photo's fields by the batch worker

    Result<void> done;
    {
        // The lock lives only in this block, so it is released before the failure handling below
        // marks the photo.
        PhotoWriteLock photo_lock{std::string(lr_id)};
        switch (into) {
        case Into::jpeg:
            done = own_photo_write(state, lr_id, file, [&] {
                return add ? xmp::add_keywords_jpeg(file, keywords)
                           : xmp::remove_keywords_jpeg(file, keywords, root_text);
            });
            break;
        case Into::psd:
            done = own_photo_write(state, lr_id, file, [&] {
                return add ? xmp::add_keywords_psd(file, keywords)
                           : xmp::remove_keywords_psd(file, keywords, root_text);
            });
            break;
        case Into::sidecar: {
            // A store that cannot say which photo of the stem owns "<stem>.xmp" leaves the
            // photo for later: a guess could give it a sidecar of its own for good.
            auto found = xmp::find_sidecar_path(file);
            if (!found) {
                done = std::unexpected(found.error());
                break;
            }
            const std::filesystem::path sidecar = *found;
            done = own_sidecar_write(state, lr_id, sidecar, [&] {
                return add ? xmp::add_keywords(sidecar, keywords)
                           : xmp::remove_keywords(sidecar, keywords, root_text);
            });
            break;
        }
        case Into::nothing: break;
        }
    }
    if (!done) {
        std::fprintf(stderr, "[wrenlo] folder keyword write %s: %s\n",
                     platform::display_text(file).c_str(), done.error().message.c_str());
        if (!lightroom) mark_file_sync_pending(state, lr_id);
    }
}

} // namespace server
