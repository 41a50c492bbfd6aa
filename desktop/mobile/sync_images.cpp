// Renditions and originals for the phone, with their disk caches.
#include "desktop/mobile/sync_images.hpp"

#include "core/platform/regular_file.hpp"

#include "core/hash/siphash.hpp"
#include "core/image_source/codecs.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/platform/regular_file.hpp"
#include "core/source_scan/file_facts.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/detections/box_edit.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/v1/api_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {
namespace {

namespace fs = std::filesystem;

// Serves a photo to the phone either as a JPEG scaled to a requested size or as the original file,
// with a preview in its place when the original cannot be given. `thumb_bytes` scales the
// library's preview when it is large enough and turns to the original otherwise. Finished
// renditions are kept on disk under names that carry a mark of their source, so a changed source
// leads to a new name instead of a stale image. Both routes first ask `in_extract` whether the
// phone may see the photo.
constexpr std::uint32_t DEFAULT_SIZE = 512;
constexpr std::uint32_t MIN_SIZE = 64;
constexpr std::uint32_t MAX_SIZE = 2048;

std::optional<std::string> read_file(const fs::path& path) {
    auto bytes = read_thumb_bytes(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

image_source::Bytes as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// The longer side from the header; 0 when it cannot be read.
std::uint32_t header_long_side(std::string_view bytes) {
    auto ext = sniff_ext(bytes);
    // HEIC is not measured; the 0 makes `thumb_bytes` treat such a preview as too small and try
    // the original.
    if (!ext || *ext == "heic") return 0;
    auto size = header_size(bytes, *ext);
    return size ? std::max(size->first, size->second) : 0;
}

std::optional<image_source::Image> decode(std::string_view bytes) {
    auto decoded =
        image_source::codecs::decode_general(as_bytes(bytes), image_source::codecs::kLimit512M, 0);
    if (!decoded) return std::nullopt;
    return std::move(decoded->image);
}

// Runs a query with the photo id as its one parameter. No application part, a failed read, no row
// and a NULL column all come back as nothing.
std::optional<std::string> text_of(const ServerState& state, const char* sql,
                                   std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    auto rows = reader.conn().execute(sql, {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

bool apple_photo(std::string_view lr_id) {
    return lr_id.starts_with("ap:");
}

/// What the library knows of a photo's file.
struct StoredFile {
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> mtime;
    std::optional<std::int64_t> ino;
    std::optional<std::string> pixel_sig;
    std::optional<std::int64_t> birth_ns;
};

std::optional<StoredFile> stored_file(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    auto rows = reader.conn().execute(
        "SELECT lr_path, file_size, file_mtime, file_ino, pixel_sig, file_birth_ns FROM images "
        "WHERE lr_id = ?",
        {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto path = rows->get_text(0, 0);
    if (!path) return std::nullopt;
    return StoredFile{std::move(*path), rows->get_int64(0, 1), rows->get_int64(0, 2),
                      rows->get_int64(0, 3), rows->get_text(0, 4), rows->get_int64(0, 5)};
}

/// The bytes of the photo's file while it is still the file the row describes: reached without a
/// link anywhere in its path, a regular file whose size, mtime and inode match the row, or whose
/// pixel signature does. Nothing otherwise: a path now naming another file (a link to the user's
/// keys, a file put in its place) must not reach the phone.
std::optional<std::string> read_still_the_photo(const StoredFile& row) {
    const fs::path path(row.path);
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    // `canonical` follows every link while `lexically_normal` only tidies the text, so the two
    // differ as soon as any folder or the file itself is a link. With /photos linking to /disk,
    // /photos/a.jpg resolves to /disk/a.jpg and is refused.
    if (ec || !path.is_absolute() || resolved != path.lexically_normal()) return std::nullopt;
    // From here on the bytes and the facts come from this one open file, so replacing the path
    // later cannot pair one file's facts with another's bytes.
    platform::RegularFile file = platform::RegularFile::open(path, true);
    if (!file.ok()) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    // A file given a deleted photo's number is told apart by its birth time.
    struct ::statx born {};
    std::optional<std::int64_t> birth_ns;
    // The empty path with AT_EMPTY_PATH asks about the open descriptor itself. If the call fails,
    // the birth time stays empty.
    if (::statx(file.fd(), "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0)
        birth_ns = source_scan::stat_of(born).birth_ns;
    if (::fstat(file.fd(), &info) == 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        bytes = file.read(size);
        // A length other than the one `fstat` reported means the file changed while it was read,
        // so the bytes are dropped.
        if (bytes && bytes->size() != size) bytes.reset();
    }
    if (!bytes) return std::nullopt;
    const source_scan::FileStat facts = source_scan::stat_of(info);
    // Rows of sources that record no inode compare size and mtime alone.
    const bool same_inode =
        (row.ino.value_or(0) == 0 || *row.ino == static_cast<std::int64_t>(info.st_ino)) &&
        source_scan::births_agree(row.birth_ns, birth_ns);
    // A row without a size or mtime cannot pass on stamps and depends on the pixel signature.
    const bool same_stamps = row.size && row.mtime && same_inode &&
                             *row.size == static_cast<std::int64_t>(facts.size) &&
                             *row.mtime == facts.mtime;
    if (same_stamps) return bytes;
    // The second chance for a file whose stamps moved, for example when only its mtime changed. It
    // costs a signature computation, so it comes after the cheap comparison.
    if (row.pixel_sig) {
        const auto sig = pixel_sig::pixel_sig(
            {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
        if (sig && *sig == *row.pixel_sig) return bytes;
    }
    return std::nullopt;
}

/// "ap" for an Apple Photos id; "<length>-<mtime>" of the original; "x" when unknown.
std::string original_stamp(const ServerState& state, std::string_view lr_id) {
    if (apple_photo(lr_id)) return "ap";
    auto path = text_of(state, "SELECT lr_path FROM images WHERE lr_id = ?", lr_id);
    if (!path) return "x";
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return "x";
    return fmt::format("{}-{}", static_cast<std::uint64_t>(info.st_size),
                       std::max<std::int64_t>(0, info.st_mtime));
}

// Requires the application part to exist; `thumb_bytes` checks that before calling. The size and
// tag in the name keep renditions of one photo apart, as in `<id>_512_<tag>.jpg`.
fs::path cache_file(const ServerState& state, std::string_view folder, std::string_view lr_id,
                    std::uint32_t size, std::string_view tag) {
    return state.app()->thumbs_dir / folder /
           fmt::format("{}_{}_{}.jpg", lrcat::safe_lr_id(lr_id), size, tag);
}

} // namespace

Response jpeg_response(std::string bytes, std::string_view content_type) {
    Response out{200, {}, std::move(bytes)};
    out.set_header("content-type", std::string(content_type));
    // Private because the picture belongs to one user; the phone may reuse it for a day (86400
    // seconds) without asking again.
    out.set_header("cache-control", "private, max-age=86400");
    return out;
}

// Never refuses a request: a missing or unreadable size gives 512, "10" is raised to 64 and "5000"
// is lowered to 2048.
std::uint32_t thumb_size(const std::optional<std::string>& text) {
    if (!text) return DEFAULT_SIZE;
    auto value = parse_u32(*text);
    if (!value) return DEFAULT_SIZE;
    return std::clamp(*value, MIN_SIZE, MAX_SIZE);
}

std::optional<std::string> best_preview(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    // The display file is tried first; the stored thumbnail is the second choice.
    if (auto display = read_file(thumb_path_for(app->thumbs_dir, lrcat::safe_lr_id(lr_id), true)))
        return display;
    const auto stored = text_of(state, "SELECT thumbnail_path FROM images WHERE lr_id = ?", lr_id);
    return read_photo_thumbnail(state, lr_id,
                                stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

// The extension decides whether the file itself can be sent. Apple Photos ids, other file types
// and files that no longer match their row fall through to the preview, marked by `is_original`
// being false.
std::optional<Original> original_bytes(const ServerState& state, std::string_view lr_id) {
    if (!apple_photo(lr_id)) {
        if (auto row = stored_file(state, lr_id)) {
            const std::string ext = image_source::ext_of(row->path);
            std::string type;
            if (ext == "heic" || ext == "heif")
                type = "image/heic";
            else if (ext == "png")
                type = "image/png";
            else if (ext == "jpg" || ext == "jpeg")
                type = "image/jpeg";
            if (!type.empty())
                if (auto bytes = read_still_the_photo(*row))
                    return Original{std::move(*bytes), type, true};
        }
    }
    auto preview = best_preview(state, lr_id);
    if (!preview) return std::nullopt;
    return Original{std::move(*preview), "image/jpeg", false};
}

std::optional<std::string> render_image(const image_source::Image& image, std::uint32_t size) {
    if (image.width == 0 || image.height == 0) return std::nullopt;
    image_source::Image rgba = image_source::to_rgba(image);
    image_source::RgbaImage pixels{rgba.width, rgba.height, std::move(rgba.pixels)};
    const auto [w, h] = image_source::codecs::fit_size(pixels.width, pixels.height, size);
    // An image that already has the fitted size is encoded without resampling.
    if (w != pixels.width || h != pixels.height)
        pixels = image_source::codecs::resize_rgba(pixels, w, h);
    auto jpeg = encode_rgba_jpeg(pixels.rgba, pixels.width, pixels.height, RENDITION_QUALITY);
    if (!jpeg) return std::nullopt;
    return std::string(jpeg->begin(), jpeg->end());
}

// Failures are silent: the caller already holds the rendition and returns it, and the next request
// simply renders again.
void write_cache(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
    // Two equal requests may render at once: each writes a name of its own, the last rename
    // wins with equal contents.
    static std::atomic<std::uint64_t> counter{0};
    fs::path temporary = path;
    // The process id separates processes and the counter separates threads: "a_512_t.jpg" is first
    // written as "a_512_t.81-3.tmp". It lies in the same folder, so the rename replaces the target
    // in one step and readers never see half a file.
    temporary.replace_extension(fmt::format("{}-{}.tmp", ::getpid(), ++counter));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check because buffered bytes may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
}

std::optional<std::string> thumb_bytes(const ServerState& state, std::string_view lr_id,
                                       std::uint32_t size) {
    if (state.app() == nullptr) return std::nullopt;
    const auto preview = best_preview(state, lr_id);
    const std::uint32_t long_side = preview ? header_long_side(*preview) : 0;

    // A preview of 1024 pixels serves a request for 512 without touching the original. The hash of
    // the preview's bytes is in the cache name, so a rebuilt preview is rendered again.
    if (preview && long_side >= size) {
        const fs::path cached =
            cache_file(state, PREVIEW_CACHE, lr_id, size,
                       fmt::format("{:016x}", hash::siphash13_length_prefixed(*preview)));
        if (auto bytes = read_file(cached)) return bytes;
        auto image = decode(*preview);
        if (!image) return std::nullopt;
        auto rendition = render_image(*image, size);
        if (rendition) write_cache(cached, *rendition);
        return rendition;
    }

    // The preview is missing, unreadable in size or too small, so the cache is keyed by the
    // original's stamp and looked up before the original is read.
    const fs::path cached =
        cache_file(state, ORIGINAL_CACHE, lr_id, size, original_stamp(state, lr_id));
    if (auto bytes = read_file(cached)) return bytes;
    if (auto file = original_bytes(state, lr_id);
        file && file->is_original && file->content_type != "image/heic") {
        if (auto image = decode(file->bytes)) {
            // The orientation is taken from the file's own bytes and applied to the pixels, as the
            // new JPEG is made from pixels alone. Transparency is flattened first because JPEG has
            // none; a missing orientation counts as 1, upright.
            const auto orientation = image_source::exif_orientation(as_bytes(file->bytes));
            image_source::Image upright = image_source::apply_orientation(
                image_source::flatten_on_white(std::move(*image)), orientation.value_or(1));
            // The original is used only if it beats the preview: with a preview of 400 and a
            // request for 1024, an original of 4000 is taken and one of 400 is not.
            if (std::max(upright.width, upright.height) > long_side) {
                auto rendition = render_image(upright, size);
                if (rendition) write_cache(cached, *rendition);
                return rendition;
            }
        }
    }
    if (!preview) return std::nullopt;
    auto image = decode(*preview);
    if (!image) return std::nullopt;
    // Not cached: under the original's stamp this rendition would hide a better one once the
    // original can be read again.
    return render_image(*image, size);
}

Result<Response> thumb(ServerState& state, const Request& request) {
    auto device = device_of(request);
    if (!device) return mobile_unauthorized("token_missing", "this route requires a device token");
    // The presence estimate is updated before the request is checked, so a request that ends in
    // 404 counts too.
    if (AppState* app = state.app(); app && app->mobile) {
        app->mobile->presence.estimate_thumb(device->id, unix_seconds_now());
        publish(state);
    }
    auto query = read_query_map(request);
    if (!query) return query.error().response();
    const std::string lr_id(request.param("id").value_or(""));
    std::optional<std::string> size_text;
    if (auto it = query->find("size"); it != query->end()) size_text = it->second;
    const std::uint32_t size = thumb_size(size_text);
    if (!in_extract(state, lr_id))
        return api_error(404, "photo_not_found", "no photo with an animal under this id");
    std::optional<std::string> bytes;
    // An exception while rendering is answered like a missing thumbnail, with 404 instead of a
    // server error.
    try {
        bytes = thumb_bytes(state, lr_id, size);
    } catch (const std::exception&) {
        bytes.reset();
    }
    if (!bytes) return api_error(404, "thumbnail_missing", "no thumbnail for this photo yet");
    return jpeg_response(std::move(*bytes), "image/jpeg");
}

Result<Response> original(ServerState& state, const Request& request) {
    const std::string lr_id(request.param("id").value_or(""));
    if (!in_extract(state, lr_id))
        return api_error(404, "photo_not_found", "no photo with an animal under this id");
    std::optional<Original> file;
    // A failure while reading counts as an unreachable original.
    try {
        file = original_bytes(state, lr_id);
    } catch (const std::exception&) {
        file.reset();
    }
    if (!file)
        return api_error(404, "original_unavailable",
                         "the original is not reachable from this Mac");
    Response out = jpeg_response(std::move(file->bytes), file->content_type);
    // A substituted preview is also a 200, so this header is how the phone can tell it from the
    // real file.
    out.set_header("x-wrenlo-original", file->is_original ? "original" : "preview");
    return out;
}

} // namespace server
