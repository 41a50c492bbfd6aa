// The image route of the page and the reveal of a photo's file.
#include "desktop/thumbnails/thumbnail_image.hpp"

#include "core/image_source/codecs.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/path_text.hpp"
#include "core/resample/triangle.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/thumbnails/file_reveal.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <cmath>

namespace server {
namespace {

// Both sides of the extra-small image are fitted to this box, so a 1024 x 683 source gets a ratio
// of 0.09375 and comes out 96 x 64.
constexpr std::uint32_t kExtraSmallBox = 96;
constexpr int kExtraSmallQuality = 80;

using ImageBytes = std::vector<std::uint8_t>;

// Only a versioned request may be kept by the browser, for 31536000 seconds (365 days) and without
// asking again. A rewritten picture is therefore fetched anew only under a different address,
// which is why an unversioned one is answered with no-store.
Response image_answer(ImageBytes bytes, bool versioned) {
    Response response;
    response.status = 200;
    response.body.assign(bytes.begin(), bytes.end());
    response.set_header("content-type", "image/jpeg");
    response.set_header("cache-control",
                        versioned ? "public, max-age=31536000, immutable" : "no-store");
    return response;
}

Response image_not_found() {
    Response response;
    response.status = 404;
    response.body = "not found";
    return response;
}

// The source image scaled into 96 x 96 (a smaller one is scaled up) and encoded at quality 80.
std::optional<ImageBytes> extra_small_jpeg(const ImageBytes& source) {
    auto decoded =
        image_source::codecs::decode_general(source, image_source::codecs::kLimit512M, 0);
    if (!decoded) return std::nullopt;
    auto image = image_source::to_rgba(std::move(decoded->image));
    // A zero side would make the ratio below a division by zero.
    if (image.width == 0 || image.height == 0) return std::nullopt;
    const double ratio = std::min(double(kExtraSmallBox) / image.width,
                                  double(kExtraSmallBox) / image.height);
    const auto side = [&](std::uint32_t v) {
        // The floor of 1 keeps very long images valid: 5000 x 20 has a ratio of 0.0192, so its
        // short side would round from 0.384 to 0.
        return std::uint32_t(std::max(1.0, std::round(v * ratio)));
    };
    const std::uint32_t width = side(image.width), height = side(image.height);
    auto pixels = resample::triangle_rgba(image.pixels, image.width, image.height, width, height);
    return encode_rgba_jpeg(pixels, width, height, kExtraSmallQuality);
}

// Whatever rewrote the thumbnail (an edit elsewhere, a re-analysis, a restore, a photo added
// again under a key whose small file a removal left behind), the small file made before it
// shows the old picture. Without a thumbnail file there is nothing to compare.
bool older_than_thumbnail(const std::filesystem::path& xs, const std::filesystem::path& thumb) {
    std::error_code ec;
    const auto thumb_time = std::filesystem::last_write_time(thumb, ec);
    if (ec) return false;
    const auto xs_time = std::filesystem::last_write_time(xs, ec);
    // Equal times count as fresh. A missing small file also gives false, which is harmless because
    // the caller's read of it then fails and it is built.
    return !ec && xs_time < thumb_time;
}

// Nothing when the query fails, no row matches or the column is null. The writer connection stays
// locked until the function returns.
std::optional<std::string> photo_file_path(AppState& app, std::string_view lr_id) {
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT lr_path FROM images WHERE lr_id = ?", {std::string(lr_id)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

} // namespace

// The fallback for a thumbnail that is not at its default path. A failed query, an unknown photo,
// a null path and an unreadable file all end in nothing, so callers can chain it after their own
// reads.
std::optional<ImageBytes> thumbnail_from_database(const ServerState& state,
                                                  std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    std::optional<std::string> stored;
    {
        // The inner scope gives the pooled connection back before the file is read, so slow disk
        // access does not hold it.
        auto conn = app->db.read_pool.lock();
        auto rows =
            conn->execute("SELECT thumbnail_path FROM images WHERE lr_id = ?", {std::string(lr_id)});
        if (!rows || rows->row_count() == 0) return std::nullopt;
        stored = rows->get_text(0, 0);
    }
    if (!stored) return std::nullopt;
    return read_whole_file(thumb_read_path(app->thumbs_dir, lr_id, *stored));
}

// Serves the cached small file unless the thumbnail at the default path is newer, else rebuilds
// and stores it. When no thumbnail exists at that path, a cached file is still served without
// asking the database.
std::optional<ImageBytes> make_extra_small(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const std::string safe = lrcat::safe_lr_id(lr_id);
    const auto xs_path = xs_path_for(app->thumbs_dir, safe);
    const auto thumb_path = thumb_path_for(app->thumbs_dir, safe, false);
    // A stale or unreadable small file falls through to the rebuild.
    if (!older_than_thumbnail(xs_path, thumb_path))
        if (auto cached = read_whole_file(xs_path)) return cached;
    auto source = read_whole_file(thumb_path);
    if (!source) source = thumbnail_from_database(state, lr_id);
    if (!source) return std::nullopt;
    auto jpeg = extra_small_jpeg(*source);
    if (!jpeg) return std::nullopt;
    // A failed cache write only means the next request makes it again.
    (void)write_thumb_file(xs_path,
                           std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
    return jpeg;
}

// Each size tries its sources from best to last resort and stops at the first that yields bytes;
// 404 means all of them failed.
Result<Response> handle_thumbnail(ServerState& state, const Request& request) {
    AppState* app = state.app();
    const std::string lr_id(request.param("lr_id").value_or(""));
    auto query = QueryFields::parse(request.query);
    const auto size = query.text("s");
    // Only the presence of "v" matters here; its value is not compared with any stored version.
    const bool versioned = query.text("v").has_value();
    if (app == nullptr) return image_not_found();
    // The safe form is for building file paths; the database and the hi-res store are asked with
    // the raw id.
    const std::string safe = lrcat::safe_lr_id(lr_id);
    const auto thumb_path = thumb_path_for(app->thumbs_dir, safe, false);
    std::optional<ImageBytes> image;
    if (size == "xs") {
        image = make_extra_small(state, lr_id);
    } else if (size == "1") {
        image = read_whole_file(thumb_path);
        if (!image) image = thumbnail_from_database(state, lr_id);
    } else {
        // Any other size, or none, wants the largest picture: the hi-res rendering in the store,
        // then the display file, then the thumbnail. The file reads come after the store's lookup
        // has finished.
        image = app->hires_store.with([&](const HiresStore& store) { return store.get(lr_id); });
        if (!image) image = read_whole_file(thumb_path_for(app->thumbs_dir, safe, true));
        if (!image) image = read_whole_file(thumb_path);
        if (!image) image = thumbnail_from_database(state, lr_id);
    }
    if (!image) return image_not_found();
    return image_answer(std::move(*image), versioned);
}

// Prefers the photo's own file and falls back to its display file, then its thumbnail, when the
// photo is unknown or its file is gone, such as on an unplugged drive.
Result<Response> handle_reveal_thumbnail(ServerState& state, const Request& request) {
    AppState* app = state.app();
    const std::string lr_id(request.param("lr_id").value_or(""));
    const auto not_found = Response::json(404, R"({"error":"thumbnail not found"})");
    if (app == nullptr) return not_found;
    // With an error code, exists() reports a failed check as false instead of throwing, so an
    // unreachable path simply moves on to the next candidate.
    std::error_code ec;
    if (auto photo = photo_file_path(*app, lr_id);
        photo && !photo->empty() && std::filesystem::exists(*photo, ec)) {
        reveal_in_explorer(*photo);
        return Response::json(200, R"({"ok":true})");
    }
    const std::string safe = lrcat::safe_lr_id(lr_id);
    auto chosen = thumb_path_for(app->thumbs_dir, safe, true);
    if (!std::filesystem::exists(chosen, ec)) chosen = thumb_path_for(app->thumbs_dir, safe, false);
    // This checks whichever candidate was left, since the thumbnail path was chosen without
    // knowing that it exists.
    if (!std::filesystem::exists(chosen, ec)) return not_found;
    reveal_in_explorer(std::filesystem::path(platform::display_text(chosen)));
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
