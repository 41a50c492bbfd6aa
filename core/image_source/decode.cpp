// Decoding dispatch, orientation rules, flattening, the final 1600 px cap and the blank-frame test.
#include "core/image_source/decode.hpp"

#include "core/image_source/colour_space.hpp"

#include "core/image_source/codecs.hpp"
#include "core/image_source/exif.hpp"
#include "core/platform/memory_budget.hpp"
#include "core/psd/psd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace image_source {
namespace {

// Turns a photo's bytes into one upright, opaque RGBA picture that fits within kCap on both sides.
// decode_image_bytes picks a route by the path's extension: a large embedded JPEG or the main
// picture for TIFF, the merged composite for Photoshop, an embedded preview or else demosaicing
// for RAW, and the general decoder for the rest. Successful routes end in finish_decode_sized,
// which flattens, orients and resizes in that order. Main pictures of TIFF, Photoshop and general
// files are then converted to sRGB. Failures come back as DecodeError values.
constexpr std::uint32_t kCap = 1600;

// Entries are lower case without the dot, as ext_of returns them, because is_raw_ext compares
// exactly. Keep the 23 equal to the number of entries: spare slots would hold empty views, and a
// path without an extension would then count as RAW.
constexpr std::array<std::string_view, 23> kRawExts = {
    "nef", "nrw", "cr2", "cr3", "crw", "arw", "sr2", "srf", "dng", "raf", "orf", "rw2",
    "pef", "srw", "raw", "3fr", "erf", "kdc", "dcr", "mrw", "mef", "x3f", "iiq"};

DecodeResult fail_with(DecodeError::Kind kind, const std::filesystem::path &path) {
    return std::unexpected(DecodeError{kind, path.string()});
}

/// A sound picture this machine cannot hold decoded (`decoded` bytes): the sizes named.
DecodeResult too_large(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       std::uint64_t decoded) {
    return std::unexpected(DecodeError{
        DecodeError::Kind::Decode, path.string(),
        fmt::format("the decoded picture ({} × {}, {}) is larger than the memory bound of {}",
                    width, height, platform::memory_size_text(decoded),
                    platform::memory_size_text(platform::whole_read_bound()))});
}

/// A sound Photoshop file over the bound: the size its header gives.
DecodeResult psd_too_large(Bytes bytes, const std::filesystem::path& path) {
    // If the header does not parse, a default PsdHeader supplies the sizes, so an error is still
    // returned.
    const psd::PsdHeader header = psd::parse_header(bytes).value_or(psd::PsdHeader{});
    return too_large(path, header.width, header.height, psd::decoded_size(header));
}

/// A decoder's refusal as the photo's failure: the picture's size and the bound when the bound
/// refused it, else undecodable as it stands.
DecodeResult refused(const codecs::Refusal& why, const std::filesystem::path& path) {
    if (!why.over_bound()) return fail_with(DecodeError::Kind::Decode, path);
    // Widened to 64 bits before multiplying: 40000 × 30000 × 4 is 4.8 billion, which would wrap in
    // 32 bits.
    return too_large(path, why.width, why.height,
                     std::uint64_t(why.width) * why.height * why.channels);
}

// File orientation: the EXIF of the bytes, else the CR3 main-image box, else upright.
std::uint16_t file_orientation(Bytes bytes) {
    // An orientation in the ordinary EXIF wins even when it is 1; the CMT1 box is looked up only
    // when there is none. The box holds a TIFF block of its own, so it is cut out before parsing
    // and its offsets count from box->start.
    if (auto o = exif_orientation(bytes)) return *o;
    if (auto box = cr3_cmt_box(bytes, fourcc("CMT1"))) {
        if (auto d = parse_tiff_exif(bytes.subspan(box->start, box->size()))) {
            if (const ExifField *f = d->find(0x0112, ExifDir::Tiff)) {
                if (auto v = f->unsigned_integer(0)) return std::uint16_t(*v);
            }
        }
    }
    return 1;
}

// `own` is the orientation found with the preview, `file` the one of the whole file, `w` and `h`
// the preview's size as stored. An own value of 1 or none defers to the file. A quarter turn (5 to
// 8) is dropped when the preview already stands upright: with file 6, a 1080 × 1620 preview stays
// as it is, while a 1620 × 1080 one is turned.
std::uint16_t preview_rule(std::optional<std::uint16_t> own, std::uint16_t file, std::uint32_t w,
                           std::uint32_t h) {
    if (own && *own != 1) return *own;
    if (file >= 5 && file <= 8 && h > w) return 1;
    return file;
}

// Decodes an embedded preview and finishes it with the orientation chosen by `orient`.
template <class Orient>
DecodeResult finish_preview(Bytes preview, const std::filesystem::path &path, Orient orient) {
    auto d = codecs::decode_jpeg(preview, codecs::kLimit512M, kCap, codecs::JpegLayout::OpaqueRgba);
    if (!d) return refused(d.error(), path);
    // The rule gets the full frame size rather than that of d->image, which the decoder may have
    // shrunk towards kCap.
    const std::uint16_t o = orient(d->full_width, d->full_height);
    return codecs::finish_decode_sized(std::move(d->image), o, d->full_width, d->full_height,
                                       d->opaque);
}

// The file's embedded preview in place of its main picture, which the decoder refused (`main`);
// when there is none or it fails too, a main picture refused by the bound says why.
template <class Orient>
DecodeResult preview_in_place_of(const codecs::Refusal& main,
                                 const std::optional<std::vector<std::uint8_t>>& preview,
                                 const std::filesystem::path& path, Orient orient) {
    if (!preview) return refused(main, path);
    DecodeResult shown = finish_preview(*preview, path, orient);
    // When both pictures fail, a main picture refused for its size is reported with that size;
    // otherwise the caller gets the preview's own error.
    if (!shown && main.over_bound()) return refused(main, path);
    return shown;
}

// The colour step runs on the pixels at the size they are used: a whole frame's transform cost
// three times its decode, and the shrink's averages taken before it move a thumbnail by a
// fraction of a level.
RgbaImage rgba_to_srgb(RgbaImage shrunk, Bytes file) {
    // The pixel buffer moves into an Image and back without a copy. The result of photo_to_srgb is
    // not needed: false means the pixels are unchanged, and they are then used as they are.
    Image img{shrunk.width, shrunk.height, 4, std::move(shrunk.rgba)};
    photo_to_srgb(img, file);
    return RgbaImage{img.width, img.height, std::move(img.pixels)};
}

// `file` must be the whole container, since both the orientation and the colour profile are read
// from it. Without an orientation the picture counts as upright.
RgbaImage finish_in_srgb(codecs::JpegDecoded d, Bytes file) {
    const std::uint16_t o = exif_orientation(file).value_or(1);
    return rgba_to_srgb(codecs::finish_decode_sized(std::move(d.image), o, d.full_width,
                                                    d.full_height, d.opaque),
                        file);
}

} // namespace

// RGBA input is handed back as it is; other layouts are rebuilt pixel by pixel. The pixel buffer
// must hold width × height × channels bytes, because the loop relies on that size.
Image to_rgba(Image img) {
    if (img.channels == 4) return img;
    Image out{img.width, img.height, 4,
              common::PixelBytes(std::size_t(img.width) * img.height * 4)};
    const std::size_t n = std::size_t(img.width) * img.height;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *s = img.pixels.data() + i * img.channels;
        std::uint8_t *d = out.pixels.data() + i * 4;
        switch (img.channels) {
        case 1:
            d[0] = d[1] = d[2] = s[0];
            d[3] = 255;
            break;
        case 2:
            d[0] = d[1] = d[2] = s[0];
            d[3] = s[1];
            break;
        default:
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
            break;
        }
    }
    return out;
}

std::string DecodeError::text() const {
    switch (kind) {
    case Kind::Io:
        return "io error reading " + path;
    case Kind::Decode:
        return "could not decode image " + path + (why.empty() ? "" : ": " + why);
    case Kind::NoRawPreview:
        return "RAW file has no embedded preview and could not be demosaiced: " + path;
    case Kind::NoComposite:
        return "Photoshop file has no usable merged composite (saved without \"Maximize "
               "compatibility\"): " +
               path;
    }
    // Reached only by a value outside the enum, as all four kinds return above.
    return path;
}

std::string ext_of(const std::filesystem::path &path) {
    // Only the file name is searched, so dots in directory names do not count. The last dot
    // decides: "a.b.JPG" gives "jpg", while ".nef" and "photo." both give an empty extension.
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    // Only valid UTF-8 extensions count.
    for (std::size_t i = 0; i < ext.size();) {
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte such as 0xA9 in this place gives 0, which rejects the whole extension.
        const auto c = std::uint8_t(ext[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        if (len == 0 || i + len > ext.size()) return {};
        for (std::size_t k = 1; k < len; ++k) {
            if ((std::uint8_t(ext[i + k]) & 0xC0) != 0x80) return {};
        }
        i += len;
    }
    // Only A to Z change. Bytes of multi-byte sequences lie outside that range, so lower-casing
    // cannot damage them.
    for (auto &ch : ext) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    return ext;
}

bool is_raw_ext(std::string_view ext) {
    return std::find(kRawExts.begin(), kRawExts.end(), ext) != kRawExts.end();
}

// The span refers to a static array, so it stays valid for the whole run.
std::span<const std::string_view> raw_exts() {
    return kRawExts;
}

bool is_psd_ext(std::string_view ext) {
    return ext == "psd" || ext == "psb";
}

bool is_supported_ext(std::string_view ext) {
    static constexpr std::string_view others[] = {"tif", "tiff", "jpg", "jpeg",
                                                  "png", "webp", "bmp"};
    return is_raw_ext(ext) || is_psd_ext(ext) ||
           std::find(std::begin(others), std::end(others), ext) != std::end(others);
}

bool is_supported_photo(const std::filesystem::path &path) {
    return is_supported_ext(ext_of(path));
}

bool is_imageio_ext(std::string_view) {
    return false;
}

// A missing orientation stays distinct from 1 so that each caller can choose its own fallback:
// finish_in_srgb assumes upright, file_orientation tries the CR3 box. The value is not limited to
// 1 to 8 here; apply_orientation ignores the others.
std::optional<std::uint16_t> exif_orientation(Bytes bytes) {
    auto d = read_exif(bytes);
    if (!d) return std::nullopt;
    const ExifField *f = d->find(0x0112, ExifDir::Tiff);
    if (!f) return std::nullopt;
    auto v = f->unsigned_integer(0);
    if (!v) return std::nullopt;
    return std::uint16_t(*v);
}

std::uint16_t orientation_for_raw(Bytes file, Bytes preview, std::uint32_t width,
                                  std::uint32_t height) {
    return preview_rule(exif_orientation(preview), file_orientation(file), width, height);
}

DecodeResult decode_image_bytes(Bytes bytes, const std::filesystem::path &path) {
    const std::string e = ext_of(path);
    using Kind = DecodeError::Kind;
    if (e == "tif" || e == "tiff") {
        auto preview = largest_embedded_jpeg(bytes);
        if (preview) {
            auto dims = jpeg_frame_dims(*preview, 0);
            // An embedded JPEG replaces the main picture only if its long side reaches kCap, so
            // that it need not be enlarged. A 1616 × 1080 preview is used at once; a 1024 × 683
            // one is kept as the fallback in case the main picture does not decode.
            if (dims && std::max(dims->width, dims->height) >= kCap) {
                return finish_preview(*preview, path, [&](std::uint32_t w, std::uint32_t h) {
                    return orientation_for_raw(bytes, *preview, w, h);
                });
            }
        }
        auto d =
            codecs::decode_general(bytes, codecs::kLimit4G, kCap, codecs::JpegLayout::OpaqueRgba);
        if (d) return finish_in_srgb(std::move(*d), bytes);
        // The lambda dereferences `preview`, which is sound because preview_in_place_of returns
        // before calling it when there is no preview.
        return preview_in_place_of(d.error(), preview, path, [&](std::uint32_t w, std::uint32_t h) {
            return orientation_for_raw(bytes, *preview, w, h);
        });
    }
    if (is_psd_ext(e)) {
        auto c = psd::decode_psd(bytes);
        // Tested ahead of the other errors because this one names the picture's size and the
        // bound.
        if (!c && c.error() == psd::PsdError::TooLarge) return psd_too_large(bytes, path);
        if (!c) {
            return fail_with(c.error() == psd::PsdError::NoMergedComposite ? Kind::NoComposite
                                                                           : Kind::Decode,
                             path);
        }
        // The composite must cover every pixel: a shorter buffer is refused, and a longer one is
        // trimmed to exactly width × height × 4 so that later loops over the buffer see only
        // pixels.
        const std::uint64_t need = std::uint64_t(c->width) * c->height * 4;
        if (c->rgba.size() < need) return fail_with(Kind::Decode, path);
        Image img{c->width, c->height, 4, std::move(c->rgba)};
        img.pixels.resize(std::size_t(need));
        return rgba_to_srgb(finish_decode(std::move(img), 1), bytes);
    }
    if (is_raw_ext(e)) {
        const auto ranges = embedded_jpeg_ranges(bytes);
        // The JPEG ranges are scanned once and serve both this choice and the orientation lookup
        // below. Once a preview is chosen, its result is final: if it fails to decode, that error
        // is returned and demosaicing is not tried.
        if (auto a = analysis_range_among(bytes, ranges)) {
            Bytes preview = bytes.subspan(a->start, a->size());
            return finish_preview(preview, path, [&](std::uint32_t w, std::uint32_t h) {
                std::optional<std::uint16_t> own = exif_orientation(preview);
                // A preview without an orientation borrows that of the largest JPEG in the file.
                // If that has none either, preview_rule uses the file's.
                if (!own) {
                    if (auto l = largest_jpeg_range(ranges))
                        own = exif_orientation(bytes.subspan(l->start, l->size()));
                }
                return preview_rule(own, file_orientation(bytes), w, h);
            });
        }
        // Reached only when no embedded JPEG was chosen. The decoder returns the pixels together
        // with the orientation to apply to them.
        auto raw = codecs::decode_raw(bytes);
        if (!raw) return fail_with(Kind::NoRawPreview, path);
        return finish_decode(std::move(raw->first), raw->second);
    }
    // No extension is refused at this point: anything not handled above, even an empty extension,
    // goes to the general decoder, with kLimit512M where TIFF gets kLimit4G.
    auto d =
        codecs::decode_general(bytes, codecs::kLimit512M, kCap, codecs::JpegLayout::OpaqueRgba);
    if (d) return finish_in_srgb(std::move(*d), bytes);
    auto preview = largest_embedded_jpeg(bytes);
    return preview_in_place_of(d.error(), preview, path, [&](std::uint32_t w, std::uint32_t h) {
        return preview_rule(exif_orientation(*preview), file_orientation(bytes), w, h);
    });
}

// Walks the output and looks up the source pixel (sx, sy) for each position, so each output pixel
// is written exactly once. Codes 5 to 8 exchange width and height. With code 6, a 3 × 2 image
// becomes 2 × 3, and output (0, 0) reads sx = 0, sy = 2 - 1 - 0 = 1: the bottom-left pixel moves
// to the top left, a clockwise quarter turn.
Image apply_orientation(Image img, std::uint16_t orientation) {
    if (orientation < 2 || orientation > 8) return img;
    const std::uint32_t W = img.width, H = img.height;
    const bool swap = orientation >= 5;
    Image out{swap ? H : W, swap ? W : H, img.channels, common::PixelBytes(img.pixels.size())};
    const std::size_t ch = img.channels;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = W - 1 - x;
                sy = y;
                break;
            case 3:
                sx = W - 1 - x;
                sy = H - 1 - y;
                break;
            case 4:
                sx = x;
                sy = H - 1 - y;
                break;
            // Mirrored along the main diagonal, so rows become columns and the top-left pixel
            // stays in place.
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = H - 1 - x;
                break;
            // Mirrored along the other diagonal: the bottom-right source pixel lands at the top
            // left.
            case 7:
                sx = W - 1 - y;
                sy = H - 1 - x;
                break;
            // A counter-clockwise quarter turn: the top-right source pixel lands at the top left.
            case 8:
                sx = W - 1 - y;
                sy = x;
                break;
            }
            // The source row stride is W even when the sides are exchanged; the output uses its
            // own width.
            const std::uint8_t *s = img.pixels.data() + (std::size_t(sy) * W + sx) * ch;
            std::copy(s, s + ch, out.pixels.data() + (std::size_t(y) * out.width + x) * ch);
        }
    }
    return out;
}

Image flatten_on_white(Image img) {
    // Grey and RGB keep their channel count here; finish_decode_sized widens them to RGBA
    // afterwards.
    if (img.channels == 1 || img.channels == 3) return img;
    Image out = to_rgba(std::move(img));
    for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        std::uint8_t *p = &out.pixels[i];
        if (p[3] == 255) continue; // opaque: the formula leaves the colour as it is
        const float a = float(p[3]) / 255.0f;
        for (int c = 0; c < 3; ++c) {
            // A colour value of 100 with alpha 51 has a = 0.2 and becomes 20 + 204 = 224; alpha 0
            // gives plain white.
            const float v = std::round(float(p[c]) * a + (1.0f - a) * 255.0f);
            p[c] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
        p[3] = 255;
    }
    return out;
}

RgbaImage finish_decode(Image image, std::uint16_t orientation) {
    // For pixels the decoder has not shrunk: the image's own size is the full size.
    const std::uint32_t w = image.width, h = image.height;
    return codecs::finish_decode_sized(std::move(image), orientation, w, h);
}

namespace codecs {
// `full_w` and `full_h` are the picture's size before any shrinking in the decoder and before
// orientation. The target is worked out from them, so the final size does not depend on how far
// the decoder reduced the picture.
RgbaImage finish_decode_sized(Image image, std::uint16_t orientation, std::uint32_t full_w,
                              std::uint32_t full_h, bool opaque) {
    // `opaque` is the caller's statement that there is no transparency, and it skips the
    // flattening. Otherwise flattening must come before the resize, or the hidden colours of
    // transparent pixels would enter the averages.
    if (!opaque) image = flatten_on_white(std::move(image));
    Image flat = to_rgba(apply_orientation(std::move(image), orientation));
    // The full size is still unturned, so its sides are exchanged for codes 5 to 8: 6000 × 4000
    // with code 6 is fitted as 4000 × 6000.
    const bool swap = orientation >= 5 && orientation <= 8;
    auto [tw, th] = fit_size(swap ? full_h : full_w, swap ? full_w : full_h, kCap);
    RgbaImage rgba{flat.width, flat.height, std::move(flat.pixels)};
    if (rgba.width == tw && rgba.height == th) return rgba;
    return resize_rgba(rgba, tw, th);
}
} // namespace codecs

bool is_blank_frame(Bytes rgba, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t n = std::uint64_t(width) * height;
    // An empty frame, or a buffer too short for its stated size, is reported as not blank.
    // Dividing the buffer size avoids multiplying `n` by 4, which could overflow.
    if (n == 0 || rgba.size() / 4 < n) return false;
    // Large frames are sampled at about 4096 evenly spaced pixels: 1600 × 1067 gives n =
    // 1,707,200, a step of 416 and 4104 samples. Below 8192 pixels the step is 1 and each pixel is
    // read.
    const std::uint64_t step = std::max<std::uint64_t>(1, n / 4096);
    double sum = 0, sum_sq = 0;
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < n; i += step) {
        const std::uint8_t *p = rgba.data() + i * 4;
        const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        sum += luma;
        sum_sq += luma * luma;
        ++count;
    }
    const double m = sum / double(count), q = sum_sq / double(count);
    // The deviation comes from the mean of squares minus the squared mean. On a flat frame
    // rounding can make that slightly negative, and the root would be NaN and compare as not
    // blank, hence the floor of 0. Luma split evenly between 100 and 101 deviates by 0.5 and
    // counts as blank; between 100 and 110 it deviates by 5 and does not.
    return std::sqrt(std::max(q - m * m, 0.0)) < 1.0;
}

} // namespace image_source
