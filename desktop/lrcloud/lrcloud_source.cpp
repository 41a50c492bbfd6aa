// Display images of cloud photos, made from the cloud's own renditions: the largest one, else
// the 1280-pixel one, copied to the photo's display file through a private temporary file.
#include "desktop/lrcloud/lrcloud_source.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <filesystem>
#include <fstream>
#include <span>

namespace server {
namespace {

// Turns the cloud's rendition of an "lc:" photo into the local display file and reports its long
// edge. build_display looks up the photo's cloud catalog id in the database, downloads a rendition
// with the signed-in user's client, writes it to a temporary file and hands that file to the
// display builder. A step that fails gives an empty result.
std::optional<std::string> cloud_catalog_of(AppState& app, std::string_view lr_id) {
    // The lock is released on return, so build_display does not hold it during the download or
    // while set_connected writes its setting.
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT c.provider_ref FROM images i JOIN catalogs c ON "
                                "c.name = i.catalog WHERE i.lr_id = ?",
                                {std::string(lr_id)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a write that fails only then still shows in the stream
    // state tested next.
    out.close();
    return static_cast<bool>(out);
}

} // namespace

std::filesystem::path temporary_display_path(const std::filesystem::path& thumbs_dir,
                                             std::string_view lr_id) {
    return thumbs_dir / (".lrcloud-" + lrcat::safe_lr_id(lr_id) + ".jpg");
}

std::optional<std::uint32_t> build_display(const ServerState& state, std::string_view lr_id) {
    if (!lr_id.starts_with("lc:")) return std::nullopt;
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const std::string asset_id(lr_id.substr(3));
    const auto catalog_id = cloud_catalog_of(*app, lr_id);
    if (!catalog_id) return std::nullopt;
    const auto cloud = client(state);
    if (!cloud) return std::nullopt;

    auto bytes = cloud->rendition(*catalog_id, asset_id, RenditionKind::Px2048, never());
    // Only a missing 2048 rendition leads to the smaller one; another error ends the build without
    // a second request.
    if (!bytes && bytes.error().kind == ApiError::Kind::NotFound)
        bytes = cloud->rendition(*catalog_id, asset_id, RenditionKind::Px1280, never());
    else if (!bytes && bytes.error().kind == ApiError::Kind::SignInRequired)
        set_connected(state, false);
    if (!bytes) return std::nullopt;

    // The display file is written by copying a file, so the rendition goes through one first.
    const std::filesystem::path temp = temporary_display_path(app->thumbs_dir, lr_id);
    std::error_code ec;
    std::filesystem::create_directories(app->thumbs_dir, ec);
    if (!write_file(temp, *bytes)) {
        std::filesystem::remove(temp, ec);
        return std::nullopt;
    }
    // The size is read from the downloaded bytes, not from the display file: a 2048 by 1365 header
    // gives the result 2048.
    const auto dims = jpeg_header_dims(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    const bool written =
        generate_display_from_preview(temp, PreviewOrient{}, app->thumbs_dir, lr_id);
    // The temporary file goes whether or not the display file was made; passing ec keeps a failed
    // removal from throwing.
    std::filesystem::remove(temp, ec);
    if (!dims || !written) return std::nullopt;
    return std::max(dims->first, dims->second);
}

} // namespace server
