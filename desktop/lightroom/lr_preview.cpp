// Preview levels, orientation codes and preview decoding over Lightroom's previews folder.
#include "desktop/lightroom/lr_preview.hpp"

#include "core/common/text.hpp"
#include "core/image_source/codecs.hpp"
#include "core/image_source/colour_space.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/previews.hpp"
#include "core/platform/path_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace server {
namespace {

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_level(std::string_view text) {
    // `from_chars` does not accept a leading plus, so one is removed here: "+1024" gives 1024,
    // while "++1" fails the digit check.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The digits are already checked, so what can still fail is the range: "4294967296" does not
    // fit 32 bits and gives nothing.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The photo's id_local in the catalog snapshot; nothing on any failure.
std::optional<std::int64_t> id_local_of(const std::filesystem::path& catalog,
                                        std::string_view lr_id) {
    auto conn = lrcat::open_sqlite_immutable(catalog);
    if (!conn) return std::nullopt;
    // Turns the text id into the catalog's integer key, which is what `imageId` in previews.db is
    // matched against.
    auto st = conn->prepare("SELECT id_local FROM Adobe_images WHERE id_global = ?1");
    if (!st || !st->bind(1, lr_id)) return std::nullopt;
    auto more = st->step();
    // Covers both a failed step and a query without a row, which means an unknown photo.
    if (!more || !*more) return std::nullopt;
    return st->row().integer(0);
}

// The first row of `sql` on the catalog's previews.db for the photo's id_local (bound as ?1),
// handed to `read` with the previews folder; nothing when the folder has no previews.db (the
// catalog is then not opened), the photo is unknown or any step fails.
template <class T, class Read>
std::optional<T> cache_entry(const std::filesystem::path& catalog, std::string_view lr_id,
                             const char* sql, Read read) {
    auto previews = lrcat::lrdata_dir(catalog);
    std::error_code ec;
    // With `ec` passed, a file system error reads as "no previews.db" instead of throwing.
    if (!previews || !std::filesystem::exists(*previews / "previews.db", ec)) return std::nullopt;
    auto id_local = id_local_of(catalog, lr_id);
    if (!id_local) return std::nullopt;
    auto conn = lrcat::open_sqlite_immutable(*previews / "previews.db");
    if (!conn) return std::nullopt;
    auto st = conn->prepare(sql);
    if (!st || !st->bind(1, *id_local)) return std::nullopt;
    auto more = st->step();
    if (!more || !*more) return std::nullopt;
    // The row belongs to `st`, which ends with this call, so `read` has to return values of its
    // own and keep no reference to the row.
    return read(*previews, st->row());
}

} // namespace

PreviewOrient PreviewOrient::from_lr_code(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, Value>, 8> codes = {{
        {"AB", identity},
        {"BC", rotate_90},
        {"CD", rotate_180},
        {"DA", rotate_270},
        {"BA", mirror_lr},
        {"DC", mirror_tb},
        {"AD", rotate_90_lr},
        {"CB", rotate_90_tb},
    }};
    for (const auto& [text, value] : codes)
        if (code == text) return PreviewOrient{value};
    return PreviewOrient{};
}

std::uint16_t PreviewOrient::exif() const {
    // Indexed by `Value`, so the order must follow the enum: `rotate_90` is 1 and gives 6,
    // `mirror_lr` is 4 and gives 2.
    static constexpr std::array<std::uint16_t, 8> exif_of = {1, 6, 3, 8, 2, 4, 5, 7};
    return exif_of[value];
}

image_source::Image PreviewOrient::apply(image_source::Image image) const {
    if (value == identity) return image;
    return image_source::apply_orientation(std::move(image), exif());
}

std::optional<PreviewLevel> pick_preview_level(const std::filesystem::path& previews,
                                               std::string_view uuid, std::string_view digest,
                                               std::uint32_t wanted) {
    // The folders are named by the uuid's first character and first four characters, which
    // may take several bytes each.
    const std::string_view first = common::first_chars(uuid, 1);
    const std::string_view four = common::first_chars(uuid, 4);
    std::size_t chars = 0;
    // Counts characters rather than bytes: "abc" has three and is refused, while four two-byte
    // characters pass although they take eight bytes.
    for (std::size_t i = 0; i < four.size(); ++i)
        if (common::char_boundary(four, i)) ++chars;
    if (chars < 4) return std::nullopt;
    // For uuid "ABCD-12" and digest "ef" the folder is "A/ABCD" and the file names must start with
    // "ABCD-12-ef_".
    const auto folder = previews / std::string(first) / std::string(four);
    const std::string prefix = std::string(uuid) + "-" + std::string(digest) + "_";
    std::vector<PreviewLevel> levels;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!platform::utf8_valid(name) || !name.starts_with(prefix) ||
            name.size() == prefix.size())
            continue;
        // The whole rest of the name must be a number, so "_1024" counts as a level and
        // "_1024.tmp" is skipped.
        if (auto level = parse_level(std::string_view(name).substr(prefix.size())))
            levels.push_back({it->path(), *level});
    }
    // An error partway through the listing does not discard the levels already found; the choice
    // is then made among those.
    if (ec && levels.empty()) return std::nullopt;
    // Ascending order makes the first match below the smallest sufficient one. Files that parse to
    // the same level keep their listing order.
    std::stable_sort(levels.begin(), levels.end(),
                     [](const auto& a, const auto& b) { return a.level < b.level; });
    if (levels.empty()) return std::nullopt;
    // With levels 256, 1024 and 2048, a wanted 1000 gives 1024; a wanted 4000 matches none and
    // falls back to 2048.
    for (const auto& l : levels)
        if (l.level >= wanted) return l;
    return levels.back();
}

bool preview_to_srgb(image_source::Image& image, std::span<const std::uint8_t> jpeg,
                     bool adobe_rgb) {
    // When `icc_to_srgb` returns false, the `adobe_rgb` case still gets its turn, just as with no
    // profile at all.
    if (auto icc = image_source::jpeg_icc_profile(jpeg))
        if (image_source::icc_to_srgb(image, *icc)) return true;
    return adobe_rgb && image_source::adobe_rgb_to_srgb(image);
}

std::optional<image_source::RgbaImage> decode_preview_rgba_bytes(std::span<const std::uint8_t> jpeg,
                                                                 PreviewOrient orient,
                                                                 bool adobe_rgb) {
    auto decoded = image_source::codecs::decode_jpeg(jpeg, image_source::codecs::kLimit512M, 0);
    if (!decoded) return std::nullopt;
    // The result is ignored because unconverted pixels are a normal outcome. It has to run before
    // the image is moved into `finish_decode`.
    preview_to_srgb(decoded->image, jpeg, adobe_rgb);
    // Orient, then shrink to at most 1600 px on the long side with the triangle filter.
    return image_source::finish_decode(std::move(decoded->image), orient.exif());
}

std::optional<LrPreview> resolve_lr_preview(const std::filesystem::path& catalog,
                                            std::string_view lr_id, std::uint32_t wanted) {
    return cache_entry<LrPreview>(
        catalog, lr_id, "SELECT uuid, digest, orientation FROM ImageCacheEntry WHERE imageId = ?1",
        [&](const std::filesystem::path& previews,
            const lrcat::Row& row) -> std::optional<LrPreview> {
            auto uuid = row.text(0);
            auto digest = row.text(1);
            auto orientation = row.opt_text(2);
            // `orientation` has two layers: an empty outer one is a failed read and gives nothing,
            // an empty inner one is a NULL column and becomes "AB" below.
            if (!uuid || !digest || !orientation) return std::nullopt;
            auto level = pick_preview_level(previews, *uuid, *digest, wanted);
            if (!level) return std::nullopt;
            // Looked up only once a level file was found, so a photo without one costs no profile
            // lookup.
            const bool adobe = lrcat::is_adobe_rgb(
                lrcat::preview_colour_profile(previews, *uuid, *digest));
            return LrPreview{std::move(level->path), level->level, orientation->value_or("AB"),
                             adobe};
        });
}

std::optional<std::string> resolve_lr_preview_digest(const std::filesystem::path& catalog,
                                                     std::string_view lr_id) {
    // Does not look at the level files, so a digest can come back for a photo for which
    // `resolve_lr_preview` finds nothing.
    return cache_entry<std::string>(
        catalog, lr_id, "SELECT digest FROM ImageCacheEntry WHERE imageId = ?1",
        [](const std::filesystem::path&, const lrcat::Row& row) { return row.text(0); });
}

} // namespace server
