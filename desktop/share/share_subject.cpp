// The cut-out's pieces: where the photo's pixels come from, the region the model sees, which
// masker serves and how its matte becomes a PNG.
#include "desktop/share/share_subject.hpp"

#include "core/config/config.hpp"
#include "core/download/installed.hpp"
#include "core/download/manifest.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/image_source/codecs.hpp"
#include "core/image_source/decode.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/resample/triangle.hpp"
#include "core/subject_mask/subject_mask.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace server {

namespace fs = std::filesystem;

// Takes a photo from its stored encoding to a silhouette PNG in steps that a route chains.
// photo_bytes finds the encoded image, working_image decodes it to RGB, subject_roi picks the
// region around the detection boxes and crop_rgb cuts it out. with_masker then runs the caller's
// operation on whichever masker it gets first, full_frame_matte puts the resulting matte back at
// the region's place and matte_png encodes it. The same Roi must serve both the cut and the
// putting back, or the matte lands off the subject. Concurrent requests share the three globals,
// hence the atomic and the locked slots.
std::atomic<bool> INSTALLING{false};
rt::Locked<std::shared_ptr<subject_mask::SubjectMasker>> OWN_MASKER;
rt::Locked<std::optional<std::string>> LAST_ERROR;

namespace {

// A float pixel edge as an unsigned 32-bit value: NaN and negatives give 0, values past the
// range the largest value.
std::uint32_t saturate_u32(float value) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0; converting
    // NaN or an out-of-range float to an integer is undefined behaviour.
    if (!(value > 0)) return 0;
    // The bound is 2^32, which a float holds exactly; the largest 32-bit value itself would round
    // up to it.
    if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// Asks about the entry itself without following a link, so a link counts as present whatever its
// target; a status error counts as absent.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

} // namespace

// The replace handler swaps invalid UTF-8 for U+FFFD where dump would otherwise throw, so an error
// message with odd bytes still yields an answer.
Response json_status(int status, const nlohmann::json& value) {
    return Response::json(status,
                          value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::vector<std::uint8_t>> photo_bytes(AppState& app, std::string_view lr_id) {
    if (auto hires =
            app.hires_store.with([&](const HiresStore& store) { return store.get(lr_id); }))
        return hires;
    const std::string key = lrcat::safe_lr_id(lr_id);
    // The display file is tried before the thumbnail; a file that cannot be read just moves the
    // search on.
    for (const bool display : {true, false})
        if (auto bytes = read_whole_file(thumb_path_for(app.thumbs_dir, key, display)))
            return bytes;
    // The path is copied out of the rows so that the inner block can end, giving the reader back
    // to the pool before the file is read.
    std::optional<std::string> stored;
    {
        auto reader = app.db.read_pool.lock();
        auto rows = reader->execute("SELECT thumbnail_path FROM images WHERE lr_id = ?",
                                    {std::string(lr_id)});
        if (rows && rows->row_count() > 0) stored = rows->get_text(0, 0);
    }
    if (!stored) return std::nullopt;
    return read_whole_file(thumb_read_path(app.thumbs_dir, lr_id, *stored));
}

std::optional<WorkingImage> working_image(std::span<const std::uint8_t> bytes) {
    // A JPEG may be decoded at a reduced scale that still covers the working size, which
    // spares most of the work on a large photo; the size kept follows the stored dimensions.
    auto decoded =
        image_source::codecs::decode_general(bytes, image_source::codecs::kLimit512M, WORKING_EDGE);
    if (!decoded || decoded->image.width == 0 || decoded->image.height == 0) return std::nullopt;
    // The target comes from the full stored size and not from the reduced decode, whose rounding
    // could shift the proportions: a 4096 x 2048 photo gives 1024 x 512 whatever scale the decoder
    // chose.
    const auto [width, height] =
        image_source::codecs::fit_size(decoded->full_width, decoded->full_height, WORKING_EDGE);
    image_source::Image rgba = image_source::to_rgba(std::move(decoded->image));
    if (rgba.width != width || rgba.height != height)
        rgba.pixels = resample::triangle_rgba(rgba.pixels, rgba.width, rgba.height, width, height);
    WorkingImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    // Pixel k moves from byte 4k to byte 3k, which drops every fourth byte, the alpha, without
    // blending it into the colour.
    for (std::size_t k = 0, pixels = std::size_t(width) * height; k < pixels; ++k)
        std::copy_n(rgba.pixels.begin() + std::ptrdiff_t(4 * k), 3,
                    image.rgb.begin() + std::ptrdiff_t(3 * k));
    return image;
}

// Copies row by row without a bounds check, so the region must lie inside the image. In a
// 100-pixel-wide image, a region at x 10, y 2 starts at byte (2 * 100 + 10) * 3 = 630.
std::vector<std::uint8_t> crop_rgb(const WorkingImage& image, Roi roi) {
    std::vector<std::uint8_t> crop(std::size_t(roi.width) * roi.height * 3);
    for (std::uint32_t row = 0; row < roi.height; ++row)
        std::copy_n(image.rgb.begin() +
                        std::ptrdiff_t(((std::size_t(roi.y) + row) * image.width + roi.x) * 3),
                    std::size_t(roi.width) * 3,
                    crop.begin() + std::ptrdiff_t(std::size_t(row) * roi.width * 3));
    return crop;
}

Roi subject_roi(std::span<const BoxFraction> boxes, std::uint32_t width, std::uint32_t height) {
    const Roi whole{0, 0, width, height};
    bool any = false;
    float left = 0, top = 0, right = 0, bottom = 0;
    for (const BoxFraction& box : boxes) {
        if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) ||
            !std::isfinite(box.height) || !(box.width > 0) || !(box.height > 0))
            continue;
        const float box_right = box.x + box.width, box_bottom = box.y + box.height;
        // The first usable box seeds the union; starting from the zeros above would stretch every
        // region to the top-left corner.
        if (!any) {
            left = box.x, top = box.y, right = box_right, bottom = box_bottom;
            any = true;
            continue;
        }
        left = std::min(left, box.x);
        top = std::min(top, box.y);
        right = std::max(right, box_right);
        bottom = std::max(bottom, box_bottom);
    }
    // Even usable boxes can leave no extent here, as when a tiny width is lost in rounding beside
    // a large x.
    if (!any || !(left < right) || !(top < bottom)) return whole;

    // A fifth of the union's size on each side, kept within the photo.
    const float margin_x = 0.2f * (right - left), margin_y = 0.2f * (bottom - top);
    const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    left = unit(left - margin_x);
    right = unit(right + margin_x);
    top = unit(top - margin_y);
    bottom = unit(bottom + margin_y);

    // In a 1024 x 768 image, a box at 0.4, 0.3 sized 0.2 x 0.4 grows to 0.36 ... 0.64 across and
    // 0.22 ... 0.78 down. Left and top round down, right and bottom up, giving x 368 ... 656 and y
    // 168 ... 600: a 288 x 432 region.
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const std::uint32_t x0 = saturate_u32(std::floor(left * w));
    const std::uint32_t y0 = saturate_u32(std::floor(top * h));
    const std::uint32_t x1 = std::min(saturate_u32(std::ceil(right * w)), width);
    const std::uint32_t y1 = std::min(saturate_u32(std::ceil(bottom * h)), height);
    // Also catches boxes wholly outside the photo, which clamping flattens onto an edge, so that
    // x0 equals x1. The test comes before the subtractions below, which could otherwise wrap, and
    // the 64-bit sums keep the + 1 from overflowing.
    if (std::uint64_t(y1) <= std::uint64_t(y0) + 1 || std::uint64_t(x1) <= std::uint64_t(x0) + 1)
        return whole;
    return Roi{x0, y0, x1 - x0, y1 - y0};
}

std::optional<fs::path> mask_model_path() {
    const fs::path models = config::models_cache_dir();
    const auto manifest = download::ModelManifest::embedded();
    if (const auto* spec = manifest.optional_backend_pick(download::Role::FocusMask, false))
        if (const fs::path path = spec->dest(models); entry_exists(path)) return path;
    const fs::path folders[] = {models, config::resolve_data_dir() / "models"};
    // Names form the outer loop, so the first name in the data folder beats the second name in the
    // models folder.
    for (const std::string_view name : download::role_file_names(download::Role::FocusMask))
        for (const fs::path& folder : folders)
            if (const fs::path path = folder / std::string(name); entry_exists(path)) return path;
    return std::nullopt;
}

// The two layers of the answer differ: an empty optional means no masker was found, while an error
// inside it means the operation ran and failed. The operation runs before this returns, so it may
// capture the caller's locals by reference.
std::optional<Result<std::vector<std::uint8_t>>> with_masker(AppState& app, const MaskerOp& op) {
    // The engine's masker serialises its own sessions: the slot is held only to copy it.
    if (const auto engine = app.focus_engine.get()) return op(engine->masker());
    // The local shared pointer keeps the masker alive for the whole operation, even if another
    // request replaces the slot meanwhile.
    if (const auto own = OWN_MASKER.get()) return op(*own);

    const auto path = mask_model_path();
    // LAST_ERROR stays as it is here, so an earlier download failure can still be reported.
    if (!path) return std::nullopt;
    const bool accelerator =
        app.settings.with([](const ServerSettings& s) { return s.coreml_enabled; });
    auto loaded = subject_mask::SubjectMasker::load(*path, accelerator, 1);
    if (!loaded) {
        std::fprintf(stderr, "[wrenlo] share cut-out: mask model failed to load: %s\n",
                     loaded.error().message.c_str());
        LAST_ERROR.set("load: " + loaded.error().message);
        return std::nullopt;
    }
    // Two requests may load at once: the later store wins, both maskers work.
    auto masker = std::make_shared<subject_mask::SubjectMasker>(std::move(*loaded));
    OWN_MASKER.set(masker);
    LAST_ERROR.set(std::nullopt);
    return op(*masker);
}

std::vector<std::uint8_t> full_frame_matte(std::uint32_t width, std::uint32_t height, Roi roi,
                                           std::span<const std::uint8_t> crop) {
    std::vector<std::uint8_t> frame(std::size_t(width) * height, 0);
    // The sums are taken in 64 bits so that a large offset cannot wrap round and pass as fitting.
    const bool fits = std::uint64_t(roi.x) + roi.width <= width &&
                      std::uint64_t(roi.y) + roi.height <= height &&
                      crop.size() == std::size_t(roi.width) * roi.height;
    if (!fits) return frame;
    for (std::uint32_t row = 0; row < roi.height; ++row)
        std::copy_n(crop.begin() + std::ptrdiff_t(std::size_t(row) * roi.width), roi.width,
                    frame.begin() + std::ptrdiff_t((std::size_t(roi.y) + row) * width + roi.x));
    return frame;
}

std::optional<std::vector<std::uint8_t>> matte_png(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> matte) {
    if (width == 0 || height == 0 || matte.size() != std::size_t(width) * height)
        return std::nullopt;
    // Two bytes for each pixel, grey then alpha, in the order PNG_FORMAT_GA expects.
    std::vector<std::uint8_t> pixels(matte.size() * 2);
    for (std::size_t k = 0; k < matte.size(); ++k) {
        pixels[2 * k] = 255;
        pixels[2 * k + 1] = matte[k];
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GA;
    // Lossless either way: the fast filters only trade a few bytes for far less time, and one
    // pass into a buffer of the largest possible size spares the sizing pass.
    image.flags = PNG_IMAGE_FLAG_FAST;
    std::vector<std::uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(image));
    // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
    // buffer is then cut.
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

} // namespace server
