// Display images from Lightroom previews, photo files and remembered previews.
#include "desktop/thumbnails/display_build.hpp"

#include "core/image_source/codecs.hpp"
#include "core/image_source/colour_space.hpp"
#include "core/inference/jpeg.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/large_file_turn.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/regular_file.hpp"
#include "core/psd/psd.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/resample/triangle.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <charconv>

namespace server {
namespace {

// Builds one photo's display JPEG by trying sources in order and writing the first that works to
// the path from display_file_of. build_local_display_staged drives the order:
// generate_display_from_preview writes the target itself, while display_from_photo_file returns
// bytes for its caller to write. Images decoded from the photo file meet in finish_display_jpeg,
// and both ways of re-encoding end in encode_rgba_jpeg. A failed step gives nothing or false,
// which lets the next source have its turn. Apart from this, preview_coverage counts a catalog's
// photos and cached previews.
constexpr int kDisplayQuality = 88;
// Used when a preview file has to be decoded and encoded again; images from the photo file take
// kDisplayQuality.
constexpr int kPreviewQuality = 90;

// Folds "" into an absent value, so the build tests one case: either skips a stage, and either
// makes the orientation code fall back to its default.
std::optional<std::string> present_text(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// build_dxo_display derives its target by the same two calls, so for one directory and id both
// builders write the same file. The flag true picks the display file, false the stored thumbnail.
std::filesystem::path display_file_of(const std::filesystem::path& thumbs_dir,
                                      std::string_view lr_id) {
    return thumb_path_for(thumbs_dir, lrcat::safe_lr_id(lr_id), true);
}

// An error here is dropped; missing directories show up as a failed write, which the callers test.
void make_parent_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
}

// The whole file through a temporary file, so no reader ever sees half a display image.
bool write_display_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return bool(write_thumb_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// The number after the last "_" of a remembered preview's file name; 0 when there is none.
std::uint32_t remembered_level_number(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (!platform::utf8_valid(name)) return 0;
    // The number must run to the end of the name: "a_b_2048" gives 2048, but "a_2048.jpg" gives 0.
    const auto cut = name.rfind('_');
    if (cut == std::string::npos) return 0;
    std::string_view rest = std::string_view(name).substr(cut + 1);
    // from_chars takes no plus sign, so one is removed first: "+12" gives 12, while "+" and "++12"
    // give 0.
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Digits alone can still overflow 32 bits: 4294967296 is out of range and gives 0.
    if (ec != std::errc{} || end != rest.data() + rest.size()) return 0;
    return value;
}

// An embedded JPEG decoded and finished with the orientation a RAW's preview takes.
std::optional<DisplayJpeg> display_from_embedded(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint8_t> preview,
                                                 std::uint32_t wanted) {
    auto decoded = image_source::codecs::decode_jpeg(preview, image_source::codecs::kLimit512M, 0);
    if (!decoded) return std::nullopt;
    const auto orientation = image_source::orientation_for_raw(
        file, preview, decoded->full_width, decoded->full_height);
    // No colours are passed, so finish_display_jpeg takes the embedded JPEG as sRGB and converts
    // nothing.
    return finish_display_jpeg(std::move(decoded->image), orientation, wanted);
}

// Serves RAW bytes held whole, and files of other types that the general decoder refuses.
std::optional<DisplayJpeg> display_from_largest_embedded(std::span<const std::uint8_t> file,
                                                         std::uint32_t wanted) {
    auto jpeg = image_source::largest_embedded_jpeg(file);
    if (!jpeg) return std::nullopt;
    return display_from_embedded(file, *jpeg, wanted);
}

// Stage 2: the photo file, sparsely for a RAW.
std::optional<DisplayJpeg> display_from_photo_file(const std::filesystem::path& path,
                                                   std::uint32_t wanted) {
    // A large file is read and decoded in its turn.
    const platform::LargeFileTurn turn = platform::LargeFileTurn::take_for(path);
    // turn is a named local, so it lives until the function returns, past the reads, the decode
    // and the encode below; a temporary would end at once.
    const std::string ext = image_source::ext_of(path);
    if (!image_source::is_raw_ext(ext)) {
        auto bytes = read_whole_file(path);
        if (!bytes) return std::nullopt;
        return decode_to_display_jpeg(*bytes, path, wanted);
    }
    auto read = raw_read::display_preview(path, wanted);
    if (!read) return std::nullopt;
    // A reference into read, not a copy, so read must outlive each use of buffer and of the spans
    // cut from it.
    const auto& buffer = read->bytes.bytes;
    if (read->range) {
        const auto range = *read->range;
        // Checked before subspan, whose behaviour is undefined past the end: with 1000 bytes, a
        // range of 900 to 1100 gives nothing, and the build moves on to the remembered preview.
        if (range.start > range.end || range.end > buffer.size()) return std::nullopt;
        const std::span<const std::uint8_t> file(buffer);
        return display_from_embedded(file, file.subspan(range.start, range.size()), wanted);
    }
    // Without a range the embedded JPEG must be searched for, and a sparse buffer does not hold
    // all the bytes for that, so the file is read again in full.
    if (read->bytes.sparse) {
        auto whole = read_whole_file(path);
        if (!whole) return std::nullopt;
        return decode_to_display_jpeg(*whole, path, wanted);
    }
    return decode_to_display_jpeg(buffer, path, wanted);
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    return platform::read_regular_bytes(path);
}

std::optional<std::vector<std::uint8_t>> encode_rgba_jpeg(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          int quality) {
    // Widened before multiplying: 70000 x 70000 is 4,900,000,000, too much for 32 bits.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    // Dividing the size avoids multiplying the pixel count by 4. A 2 x 2 image needs 16 bytes: 15
    // / 4 = 3 is refused, 17 / 4 = 4 passes and the spare byte is ignored.
    if (width == 0 || height == 0 || rgba.size() / 4 < pixels) return std::nullopt;
    std::vector<std::uint8_t> rgb(std::size_t(pixels) * 3);
    // Alpha is skipped, not blended, so a caller with transparent pixels has to flatten them
    // first, as finish_display_jpeg does.
    for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) {
        rgb[o] = rgba[i];
        rgb[o + 1] = rgba[i + 1];
        rgb[o + 2] = rgba[i + 2];
    }
    // The baseline encoder runs only when the first one gives nothing.
    if (auto jpeg = inference::encode_jpeg_rgb(rgb, width, height, quality)) return jpeg;
    return encode_jpeg_baseline(rgb, width, height, quality);
}

std::optional<DisplayJpeg> finish_display_jpeg(image_source::Image image, std::uint16_t orientation,
                                               std::uint32_t wanted,
                                               std::span<const std::uint8_t> colours) {
    image = image_source::to_rgba(
        image_source::apply_orientation(image_source::flatten_on_white(std::move(image)),
                                        orientation));
    // Read after the turn, because orientations 5 to 8 swap the sides: 6000 x 4000 becomes 4000 x
    // 6000.
    std::uint32_t width = image.width, height = image.height;
    if (width == 0 || height == 0) return std::nullopt;
    common::PixelBytes pixels = std::move(image.pixels);
    // 0 keeps the full size, and nothing is enlarged: with wanted at 1500, 6000 x 4000 is shrunk
    // and 1200 x 800 stays as it is.
    if (wanted > 0 && (width > wanted || height > wanted)) {
        const auto [w, h] = image_source::codecs::fit_size(width, height, wanted);
        pixels = resample::triangle_rgba(pixels, width, height, w, h);
        // Updated only after the resampling, which needs the old sides; from here on they must
        // describe the new pixels.
        width = w;
        height = h;
    }
    if (!colours.empty()) {
        // Converted at the size shown: a whole frame's transform costs more than its decode.
        image_source::Image shown{width, height, 4, std::move(pixels)};
        image_source::photo_to_srgb(shown, colours);
        // shown took the pixel buffer over, so it has to be moved back before the encode.
        pixels = std::move(shown.pixels);
    }
    auto jpeg = encode_rgba_jpeg(pixels, width, height, kDisplayQuality);
    if (!jpeg) return std::nullopt;
    // The long edge is that of the shrunk image, not of the photo.
    return DisplayJpeg{std::move(*jpeg), std::max(width, height)};
}

std::optional<DisplayJpeg> decode_to_display_jpeg(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& path,
                                                  std::uint32_t wanted) {
    // Only the extension of path is used; the pixels come from bytes, so path is not opened here.
    const std::string ext = image_source::ext_of(path);
    if (image_source::is_psd_ext(ext)) {
        auto composite = psd::decode_psd(bytes);
        if (!composite) return std::nullopt;
        std::uint64_t needed = 0;
        // Four times the pixel count can pass 64 bits for extreme sides, and a wrapped value would
        // let a short buffer through the size check.
        if (__builtin_mul_overflow(std::uint64_t(composite->width) * composite->height, 4u,
                                   &needed) ||
            composite->rgba.size() < needed)
            return std::nullopt;
        // After the check this can only trim, leaving exactly 4 bytes a pixel.
        composite->rgba.resize(std::size_t(needed));
        image_source::Image image{composite->width, composite->height, 4,
                                  std::move(composite->rgba)};
        // Orientation 1 leaves the composite unturned; the file's bytes go along to supply its
        // colours.
        return finish_display_jpeg(std::move(image), 1, wanted, bytes);
    }
    // A RAW does not reach the general decoder, so its image is always an embedded JPEG.
    if (image_source::is_raw_ext(ext)) return display_from_largest_embedded(bytes, wanted);
    if (auto decoded =
            image_source::codecs::decode_general(bytes, image_source::codecs::kLimit512M, 0)) {
        // An image without a readable EXIF orientation counts as upright.
        const std::uint16_t orientation = image_source::exif_orientation(bytes).value_or(1);
        return finish_display_jpeg(std::move(decoded->image), orientation, wanted, bytes);
    }
    return display_from_largest_embedded(bytes, wanted);
}

bool generate_display_from_preview(const std::filesystem::path& preview, PreviewOrient orient,
                                   const std::filesystem::path& thumbs_dir, std::string_view lr_id,
                                   bool adobe_rgb) {
    const auto target = display_file_of(thumbs_dir, lr_id);
    make_parent_dirs(target);
    auto bytes = read_whole_file(preview);
    if (!bytes) return false;
    // An embedded profile rules out the plain copy even for an upright level, since its colours
    // must first be brought to sRGB.
    const bool profiled = image_source::jpeg_icc_profile(*bytes).has_value();
    // An upright sRGB level is shown as it is, byte for byte.
    if (orient.value == PreviewOrient::identity && !adobe_rgb && !profiled)
        return write_display_file(target, *bytes);
    auto decoded =
        image_source::codecs::decode_general(*bytes, image_source::codecs::kLimit512M, 0);
    if (!decoded) return false;
    // The undecoded bytes are still needed here, beside the decoded pixels, for the colour
    // conversion.
    preview_to_srgb(decoded->image, *bytes, adobe_rgb);
    auto turned = image_source::to_rgba(orient.apply(std::move(decoded->image)));
    auto jpeg = encode_rgba_jpeg(turned.pixels, turned.width, turned.height, kPreviewQuality);
    return jpeg && write_display_file(target, *jpeg);
}

DisplayBuild build_local_display_staged(const DisplaySources& sources, std::string_view lr_id,
                                        std::uint32_t wanted, const std::filesystem::path& thumbs_dir,
                                        StageLabel* stage) {
    auto enter = [&](std::string_view name) {
        if (stage) stage->set(name);
    };
    // Set before the catalog path is tested, so a photo without a catalog passes through this
    // label too; "original" is set only when there is a photo path.
    enter("lr_preview");
    if (auto catalog = present_text(sources.catalog_path)) {
        // A level that is missing, unreadable or cannot be written falls through to the photo
        // file. On success the long edge reported is found->level, not a measured size, and this
        // is the only stage that fills used_preview.
        if (auto found = resolve_lr_preview(*catalog, lr_id, wanted)) {
            if (generate_display_from_preview(found->path,
                                              PreviewOrient::from_lr_code(found->orientation),
                                              thumbs_dir, lr_id, found->adobe_rgb))
                return {found->level,
                        UsedPreview{platform::display_text(found->path), found->orientation}};
        }
    }
    if (auto photo = present_text(sources.photo_path)) {
        enter("original");
        if (auto jpeg = display_from_photo_file(*photo, wanted)) {
            const auto target = display_file_of(thumbs_dir, lr_id);
            make_parent_dirs(target);
            if (write_display_file(target, jpeg->bytes)) return {jpeg->long_edge, std::nullopt};
        }
    }
    enter("cached_preview");
    if (auto remembered = present_text(sources.preview_path)) {
        std::error_code ec;
        // The error_code form does not throw; a path that cannot be checked counts as missing.
        if (std::filesystem::exists(*remembered, ec)) {
            // "AB" is Lightroom's code for an upright image, so a preview remembered without a
            // code is not turned.
            const auto code = present_text(sources.preview_orient).value_or("AB");
            if (generate_display_from_preview(*remembered, PreviewOrient::from_lr_code(code),
                                              thumbs_dir, lr_id))
                return {remembered_level_number(*remembered), std::nullopt};
        }
    }
    return {};
}

DisplayBuild build_local_display(const DisplaySources& sources, std::string_view lr_id,
                                 std::uint32_t wanted, const std::filesystem::path& thumbs_dir) {
    return build_local_display_staged(sources, lr_id, wanted, thumbs_dir, nullptr);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>>
preview_coverage(const std::filesystem::path& catalog) {
    auto previews = lrcat::lrdata_dir(catalog);
    if (!previews) return std::nullopt;
    // Takes the connection as a Result by value: a failed open is handled here with the other
    // failures, and an open one is closed on return.
    auto count_of = [](Result<lrcat::Connection> conn,
                       const char* sql) -> std::optional<std::uint64_t> {
        if (!conn) return std::nullopt;
        auto st = conn->prepare(sql);
        if (!st) return std::nullopt;
        auto more = st->step();
        if (!more || !*more) return std::nullopt;
        auto value = st->row().integer(0);
        if (!value) return std::nullopt;
        // Clamped before the cast, which would turn -1 into 18446744073709551615.
        return std::uint64_t(std::max<std::int64_t>(*value, 0));
    };
    // The photos through the live connection the catalog's count uses: a snapshot would miss
    // the rows Lightroom has committed to the -wal and not yet copied back.
    auto total = count_of(lrcat::open_catalog(catalog), "SELECT COUNT(*) FROM Adobe_images");
    // Without the photo count there is no answer at all, whereas a failure on the preview side
    // below only leaves its count at 0.
    if (!total) return std::nullopt;
    std::uint64_t cached = 0;
    std::error_code ec;
    if (std::filesystem::exists(*previews / "previews.db", ec))
        cached = count_of(lrcat::open_sqlite_immutable(*previews / "previews.db"),
                          "SELECT COUNT(*) FROM ImageCacheEntry")
                     .value_or(0);
    // The two counts come from separate databases and are not matched row by row, so the first can
    // exceed the second.
    return std::pair{cached, *total};
}

} // namespace server
