// Format decoders behind image_source: TurboJPEG, libpng, libtiff, libwebp, a small BMP reader and
// LibRaw for the demosaic; each wraps its library so that no failure escapes as anything but a
// `Refusal` (or, for the demosaic, nothing).
#include "core/image_source/codecs.hpp"

#include "core/resample/fixed_taps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/platform/memory_budget.hpp"

#include <libraw/libraw.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

namespace image_source::codecs {
namespace {

// Damaged or unknown data, or a picture past a limit of the decoder's own: no size to name.
constexpr std::unexpected<Refusal> damaged{Refusal{}};

// A frame past the decoder's limit or the whole-read bound is refused before its allocation; the
// size is given back when the bound was the smaller, so that the caller can name it.
std::optional<Refusal> size_refusal(std::uint32_t w, std::uint32_t h, std::uint8_t channels,
                                    std::uint64_t limit) {
    // A zero would make the divisions below fail; such a picture counts as damaged.
    if (w == 0 || h == 0 || channels == 0) return Refusal{};
    const std::uint64_t bound = platform::whole_read_bound();
    // Dividing the limit instead of multiplying the sizes rules out overflow. With 100 bytes
    // allowed, h = 5 and 4 channels, 100 / 5 / 4 permits a width of up to 5.
    if (w <= std::min(limit, bound) / h / channels) return std::nullopt;
    // A refusal by the decoder's own smaller limit carries no size; when the two limits are equal
    // the size is given.
    if (bound > limit) return Refusal{};
    return Refusal{w, h, channels};
}

struct TjHandle {
    tjhandle h = tjInitDecompress();
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// Warnings about damaged entropy data count as failures; stray bytes between markers do not.
bool tolerable_warning(tjhandle h) {
    // Real errors end here. The error code does not tell one warning from another, so the
    // tolerated one is recognised by its message text; a different wording in the library would
    // make it count as a failure.
    if (tjGetErrorCode(h) != TJERR_WARNING) return false;
    const char *msg = tjGetErrorStr2(h);
    return msg && std::strstr(msg, "extraneous bytes before marker") != nullptr;
}

// Smallest DCT scaling whose output still covers target_w x target_h.
tjscalingfactor pick_scale(int w, int h, int target_w, int target_h) {
    // Starts from full size, so the answer is 1/1 when no smaller factor covers the target or the
    // library lists none.
    tjscalingfactor best{1, 1};
    int count = 0;
    tjscalingfactor *factors = tjGetScalingFactors(&count);
    long best_area = long(w) * h;
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        // For 6000 x 4000 and a target of 1600 x 1067, a factor of 3/8 gives 2250 x 1500 and
        // qualifies, while 1/4 gives 1500 x 1000 and is passed over as too small.
        const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
        if (sw < target_w || sh < target_h) continue;
        if (long(sw) * sh < best_area) {
            best = f;
            best_area = long(sw) * sh;
        }
    }
    return best;
}

// ---- TIFF from memory ----
struct MemFile {
    // libtiff gets a pointer to this struct as its handle and passes it to the callbacks below, so
    // it must outlive the open TIFF.
    Bytes b;
    toff_t pos = 0;
};
tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    // A seek may have left the position past the end, where the subtraction below would wrap, so
    // this test comes first. A read that crosses the end gives what is left: 10 bytes wanted at
    // position 95 of 100 yield 5.
    if (m->pos >= m->b.size()) return 0;
    const tsize_t take = tsize_t(std::min<std::uint64_t>(std::uint64_t(n), m->b.size() - m->pos));
    std::memcpy(buf, m->b.data() + m->pos, std::size_t(take));
    m->pos += toff_t(take);
    return take;
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemFile *>(h);
    // Nothing is clamped: a position past the end is kept, and `mem_read` answers it with 0 bytes.
    // The offset type is unsigned, so a backward move arrives as a huge number and the sum wraps
    // round to the right place.
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->b.size();
    m->pos = base + off;
    return m->pos;
}
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemFile *>(h)->b.size();
}
// 0 tells libtiff that there is no mapping, so it reads through `mem_read` instead.
int mem_map(thandle_t, tdata_t *, toff_t *) {
    return 0;
}
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// libtiff's handlers are global to the process, so they are switched off once, whichever thread
// decodes first. Failures then show in return values alone.
void quiet_tiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// Triangle filter weights for one output axis.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // count[i] weights per output, at offset i * max_taps
    int max_taps = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    // Shrinking widens the triangle by the scale, so that no input sample is skipped; enlarging
    // keeps it one sample wide on either side. From 100 to 50 the scale is 2, the support 2 and
    // max_taps 5.
    const double scale = double(in) / double(out);
    const double filter_scale = std::max(scale, 1.0);
    const double support = 1.0 * filter_scale;
    t.max_taps = int(std::ceil(support)) * 2 + 1;
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(std::size_t(out) * t.max_taps, 0.f);
    for (std::uint32_t i = 0; i < out; ++i) {
        // Sample centres lie at half positions. For output 1 of 100 to 50 the centre is 3, the
        // samples are 1 to 4 and the raw weights 0.25, 0.75, 0.75, 0.25; divided by their total of
        // 2 they become 0.125, 0.375, 0.375, 0.125. At a border the range is cut, and dividing by
        // the smaller total keeps the brightness.
        const double center = (i + 0.5) * scale;
        int lo = std::max(0, int(std::floor(center - support + 0.5)));
        int hi = std::min(int(in), int(std::floor(center + support + 0.5)));
        // Holds the samples within this output's max_taps slots, so that they never spill into the
        // weights of the next one.
        if (hi - lo > t.max_taps) hi = lo + t.max_taps;
        double total = 0;
        std::vector<double> w(std::size_t(std::max(0, hi - lo)));
        for (int j = lo; j < hi; ++j) {
            const double x = (j - center + 0.5) / filter_scale;
            const double v = std::max(0.0, 1.0 - std::fabs(x));
            w[std::size_t(j - lo)] = v;
            total += v;
        }
        if (total <= 0) { // degenerate: nearest sample
            lo = std::min(int(in) - 1, int(center));
            hi = lo + 1;
            w.assign(1, 1.0);
            total = 1.0;
        }
        t.first[i] = lo;
        t.count[i] = hi - lo;
        for (int j = 0; j < hi - lo; ++j)
            t.weights[std::size_t(i) * t.max_taps + j] = float(w[std::size_t(j)] / total);
    }
    return t;
}

} // namespace

resample::fixed::Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
    const Taps t = make_taps(in, out);
    const std::vector<std::uint32_t> first(t.first.begin(), t.first.end());
    const std::vector<std::uint32_t> count(t.count.begin(), t.count.end());
    return resample::fixed::quantise(in, first, count, t.weights, std::size_t(t.max_taps));
}

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t cap) {
    // Never enlarges. 6000 x 4000 with cap 1500 gives 1500 x 1000. The short side of a very thin
    // picture could round to 0, as for 10000 x 2 with cap 1000, so 1 is the least.
    if (std::max(w, h) <= cap) return {w, h};
    const double f = std::min(double(cap) / w, double(cap) / h);
    const auto nw = std::uint32_t(std::max(1.0, std::round(w * f)));
    const auto nh = std::uint32_t(std::max(1.0, std::round(h * f)));
    return {nw, nh};
}

void vertical_triangle(const std::uint8_t *mid, std::uint32_t mid_height, std::uint32_t width,
                       std::uint32_t height, std::uint8_t *out) {
    // Rows are packed RGBA. `mid` must hold at least one row, since mid_height - 1 is used below,
    // and `out` needs room for `height` rows.
    const std::size_t row = std::size_t(width) * 4;
    const resample::fixed::Taps ty = triangle_taps(mid_height, height);
    std::vector<const std::uint8_t *> rows(ty.stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The filter is handed a full stride of rows for each output. Near the bottom that can
        // reach past the last row, so those pointers are held on it.
        for (std::uint32_t k = 0; k < ty.stride; ++k)
            rows[k] = mid + std::size_t(std::min(ty.first[y] + k, mid_height - 1)) * row;
        resample::fixed::vertical(rows.data(), &ty.weights[std::size_t(y) * ty.stride], ty.stride,
                                  row, resample::fixed::kWeightBits, nullptr,
                                  out + std::size_t(y) * row);
    }
}

RgbaImage resize_rgba(const RgbaImage &src, std::uint32_t w, std::uint32_t h) {
    if (src.width == w && src.height == h) return src;
    // Horizontal pass into bytes, then the vertical pass, both on 14-bit integer taps.
    const resample::fixed::Taps tx = triangle_taps(src.width, w);
    const std::size_t mid_row = std::size_t(w) * 4;
    // New width by old height. The bytes start uninitialised, which is fine because the horizontal
    // pass writes each row before the vertical pass reads it.
    std::unique_ptr<std::uint8_t[]> mid(new std::uint8_t[mid_row * src.height]);
    for (std::uint32_t y = 0; y < src.height; ++y)
        resample::fixed::horizontal_u8(src.rgba.data() + std::size_t(y) * src.width * 4, tx, 4, w,
                                       mid.get() + std::size_t(y) * mid_row);
    RgbaImage dst{w, h, common::PixelBytes(mid_row * h)};
    vertical_triangle(mid.get(), src.height, w, h, dst.rgba.data());
    return dst;
}

Decoded<JpegDecoded> decode_jpeg(Bytes bytes, std::uint64_t limit, std::uint32_t fit_long,
                                 JpegLayout layout) {
    if (bytes.size() < 4) return damaged;
    TjHandle tj;
    if (!tj.h) return damaged;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    auto *data = const_cast<unsigned char *>(bytes.data());
    // The header step reports the same stray-byte warnings as the pixel step (junk between
    // segments, an FF00 in the header); both accept them alike.
    if (tjDecompressHeader3(tj.h, data, (unsigned long)bytes.size(), &w, &h, &subsamp,
                            &colorspace) != 0 &&
        !tolerable_warning(tj.h)) {
        return damaged;
    }
    if (w <= 0 || h <= 0) return damaged;
    // Checked at full size with 4 channels, before a scale is chosen, so the answer depends on
    // neither fit_long nor the layout.
    if (auto refused = size_refusal(std::uint32_t(w), std::uint32_t(h), 4, limit))
        return std::unexpected(*refused);
    tjscalingfactor sf{1, 1};
    // 0 means full size. The chosen scale covers the fit size, so the reduced decode may come out
    // larger than fit_long; the image carries its actual size, and full_width and full_height the
    // original one.
    if (fit_long != 0) {
        auto [tw, th] = fit_size(std::uint32_t(w), std::uint32_t(h), fit_long);
        sf = pick_scale(w, h, int(tw), int(th));
    }
    const int sw = TJSCALED(w, sf), sh = TJSCALED(h, sf);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    JpegDecoded out;
    if ((sw != w || sh != h) && layout == JpegLayout::OpaqueRgba && !cmyk) {
        // The analysis image: shrunk from the full-scale rows rather than from a reduced-scale
        // decode, which is softer (a box's sharpness moved by up to 40 %) than the same pixels
        // read from any other format.
        const auto [fw, fh] = fit_size(std::uint32_t(w), std::uint32_t(h), fit_long);
        // No result is not a failure: the decode below then runs at the reduced scale chosen
        // above.
        if (auto shrunk = decode_jpeg_shrunk(bytes, std::uint32_t(w), std::uint32_t(h), fw, fh)) {
            out.image = std::move(*shrunk);
            out.full_width = std::uint32_t(w);
            out.full_height = std::uint32_t(h);
            out.opaque = true;
            return out;
        }
    }
    out.full_width = std::uint32_t(w);
    out.full_height = std::uint32_t(h);
    out.image.width = std::uint32_t(sw);
    out.image.height = std::uint32_t(sh);
    // JPEG has no alpha: RGB, so that flattening has nothing to do, or RGBA with the decoder
    // filling alpha with 255.
    const bool rgba = layout == JpegLayout::OpaqueRgba;
    out.image.channels = cmyk || rgba ? 4 : 3;
    // CMYK needs 4 bytes a pixel even where the layout asks for RGB; the buffer is cut down after
    // the conversion.
    out.image.pixels.resize(std::size_t(sw) * sh * out.image.channels);
    const int pf = cmyk ? TJPF_CMYK : rgba ? TJPF_RGBA : TJPF_RGB;
    if (tjDecompress2(tj.h, data, (unsigned long)bytes.size(), out.image.pixels.data(), sw, 0, sh,
                      pf, 0) != 0 &&
        !tolerable_warning(tj.h)) {
        return damaged;
    }
    out.opaque = rgba;
    if (cmyk) {
        // Adobe CMYK JPEGs store inverted ink: 255 means no ink. Converted in place.
        std::uint8_t *px = out.image.pixels.data();
        const std::size_t n = std::size_t(sw) * sh;
        const std::size_t step = rgba ? 4 : 3;
        // Going forward works in place: step is at most 4, so the writes never overtake the reads,
        // and a pixel's colours are computed before it is overwritten. Each is scaled by the
        // inverted black: 200 with k = 128 gives 200 * 128 / 255 = 100.
        for (std::size_t i = 0, o = 0; i < n; ++i, o += step) {
            const std::uint8_t *p = px + i * 4;
            const unsigned k = p[3];
            const std::uint8_t r = std::uint8_t(p[0] * k / 255), g = std::uint8_t(p[1] * k / 255),
                               b = std::uint8_t(p[2] * k / 255);
            px[o] = r;
            px[o + 1] = g;
            px[o + 2] = b;
            if (rgba) px[o + 3] = 255;
        }
        out.image.pixels.resize(n * step);
        out.image.channels = std::uint8_t(step);
    }
    return out;
}

Decoded<Image> decode_png(Bytes bytes, std::uint64_t limit) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return damaged;
    const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // The format set here is what libpng converts to, so palette, grey and 16-bit pictures all
    // arrive as 8-bit RGB or RGBA. It must be set before PNG_IMAGE_SIZE, which is computed from
    // it.
    img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // 16-bit samples without gAMA or sRGB are sRGB-encoded as 8-bit ones are (what TIFF and
    // other readers take), not linear light.
    img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const std::uint8_t ch = alpha ? 4 : 3;
    // After a successful begin libpng holds memory for the read, so leaving before the finish step
    // has to free it.
    if (auto refused = size_refusal(img.width, img.height, ch, limit)) {
        png_image_free(&img);
        return std::unexpected(*refused);
    }
    Image out{img.width, img.height, ch, common::PixelBytes(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return damaged;
    }
    return out;
}

Decoded<Image> decode_tiff(Bytes bytes, std::uint64_t limit) {
    quiet_tiff();
    // The handle lives in this stack frame, so `tif` must be closed before each return from here
    // on. The "m" in the mode turns off memory mapping.
    MemFile mf{bytes, 0};
    TIFF *tif = TIFFClientOpen("memory", "rm", &mf, mem_read, mem_write, mem_seek, mem_close,
                               mem_size, mem_map, mem_unmap);
    if (!tif) return damaged;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::uint16_t extra_count = 0;
    std::uint16_t *extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // `extra` points into memory owned by `tif`, so this is settled before the close. An extra
    // sample that is not declared as alpha leaves the picture opaque.
    const bool alpha = extra_count > 0 && extra &&
                       (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    if (auto refused = size_refusal(w, h, 4, limit)) {
        TIFFClose(tif);
        return std::unexpected(*refused);
    }
    // The orientation tag is applied by the caller, so the reader must not apply it as well.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // One buffer: the reader's packed pixels are converted to RGBA bytes in place.
    Image out{w, h, 4, common::PixelBytes(std::size_t(w) * h * 4)};
    auto *raster = reinterpret_cast<std::uint32_t *>(out.pixels.data());
    const int ok = TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) return damaged;
    const std::size_t n = std::size_t(w) * h;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t p;
        // The reader packs each pixel into a 32-bit word, whose byte order in memory depends on
        // the machine. The TIFFGet macros take the word apart and the bytes go back as R, G, B, A;
        // the copy is made before its own four bytes are overwritten.
        std::memcpy(&p, out.pixels.data() + 4 * i, 4);
        std::uint8_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        std::uint8_t a = TIFFGetA(p);
        if (!alpha) {
            a = 255;
        } else if (a > 0 && a < 255) {
            // The RGBA reader hands out premultiplied colour; undo it for straight alpha.
            r = std::uint8_t(std::min(255, (r * 255 + a / 2) / a));
            // Adding half of a rounds to the nearest value: 64 with a = 128 gives (64 * 255 + 64)
            // / 128 = 128. The cap holds the result at 255 when a colour is larger than its alpha.
            g = std::uint8_t(std::min(255, (g * 255 + a / 2) / a));
            b = std::uint8_t(std::min(255, (b * 255 + a / 2) / a));
        }
        std::uint8_t *o = out.pixels.data() + 4 * i;
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = a;
    }
    return out;
}

Decoded<Image> decode_webp(Bytes bytes, std::uint64_t limit) {
    WebPBitstreamFeatures feat;
    // Reads the header only, so that an oversized picture is refused before its pixel buffer
    // exists.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &feat) != VP8_STATUS_OK) return damaged;
    if (feat.width <= 0 || feat.height <= 0) return damaged;
    if (auto refused =
            size_refusal(std::uint32_t(feat.width), std::uint32_t(feat.height), 4, limit))
        return std::unexpected(*refused);
    Image out{std::uint32_t(feat.width), std::uint32_t(feat.height), 4, {}};
    out.pixels.resize(std::size_t(feat.width) * feat.height * 4);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(),
                            feat.width * 4)) {
        return damaged;
    }
    return out;
}

Decoded<Image> decode_bmp(Bytes b, std::uint64_t limit) {
    // Reading byte by byte gives little-endian values at unaligned positions on any machine.
    // Neither helper checks bounds, so a length test has to come before each use.
    auto u16 = [&](std::size_t p) { return std::uint32_t(b[p] | b[p + 1] << 8); };
    auto u32 = [&](std::size_t p) {
        return std::uint32_t(b[p]) | std::uint32_t(b[p + 1]) << 8 | std::uint32_t(b[p + 2]) << 16 |
               std::uint32_t(b[p + 3]) << 24;
    };
    // 54 bytes are the 14-byte file header and the smallest accepted info header of 40, so the
    // fixed fields read below are all present.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return damaged;
    const std::uint32_t data_off = u32(10);
    const std::uint32_t hdr = u32(14);
    if (hdr < 40 || 14 + std::uint64_t(hdr) > b.size()) return damaged;
    const auto width = std::int32_t(u32(18));
    const auto height_raw = std::int32_t(u32(22));
    const std::uint32_t bpp = u16(28);
    const std::uint32_t compression = u32(30);
    std::uint32_t colours = u32(46);
    // INT32_MIN has no positive counterpart, so negating it below would overflow. Other negative
    // heights are valid and mark rows stored top first.
    if (width <= 0 || height_raw == 0 || height_raw == INT32_MIN) return damaged;
    const bool top_down = height_raw < 0;
    const std::uint32_t w = std::uint32_t(width);
    const std::uint32_t h = std::uint32_t(top_down ? -height_raw : height_raw);
    if (auto refused = size_refusal(w, h, 4, limit)) return std::unexpected(*refused);
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    bool use_masks = false;
    if (compression == 3 || compression == 6) {
        if (bpp != 32 && bpp != 16) return damaged;
        // With a 40-byte header the masks follow it, at 14 + 40 = 54; from 52 bytes on they are
        // part of the header, at the same place.
        std::size_t at = hdr >= 52 ? 54 : 14 + hdr;
        if (at + 12 > b.size()) return damaged;
        masks[0] = u32(at);
        masks[1] = u32(at + 4);
        masks[2] = u32(at + 8);
        masks[3] = (hdr >= 56 || compression == 6) && at + 16 <= b.size() ? u32(at + 12) : 0;
        use_masks = true;
    } else if (compression != 0) {
        return damaged;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return damaged;
    if (bpp == 16 && !use_masks) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        use_masks = true;
    }
    if (bpp == 32 && !use_masks) masks[3] = 0; // BI_RGB 32-bit: the fourth byte is unused
    std::vector<std::uint8_t> palette;
    if (bpp <= 8) {
        // A count of 0 means the full palette, and a count too large is cut to it: 8 bits allow
        // 256 colours. This comes before the length test, which uses the final count.
        if (colours == 0 || colours > (1u << bpp)) colours = 1u << bpp;
        const std::size_t at = 14 + hdr;
        if (at + std::size_t(colours) * 4 > b.size()) return damaged;
        palette.assign(b.begin() + std::ptrdiff_t(at),
                       b.begin() + std::ptrdiff_t(at + colours * 4));
    }
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to 96 bits or 12
    // bytes.
    const std::uint64_t row_bytes = ((std::uint64_t(w) * bpp + 31) / 32) * 4;
    // data_off is tested first so that the subtraction cannot wrap. This one check keeps the row
    // reads in the loop inside the data, which have no tests of their own.
    if (data_off > b.size() || row_bytes * h > b.size() - data_off) return damaged;
    auto channel = [](std::uint32_t v, std::uint32_t mask) -> std::uint8_t {
        // A channel without a mask is full. The early return also protects the loop below, which
        // would find no set bit in 0. With mask 0x7C00 a stored 16 becomes 16 * 255 / 31 = 131.
        if (mask == 0) return 255;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const std::uint32_t max = mask >> shift;
        return std::uint8_t(((v & mask) >> shift) * 255 / max);
    };
    const bool alpha = use_masks && masks[3] != 0;
    Image out{w, h, std::uint8_t(alpha ? 4 : 3), {}};
    out.pixels.resize(std::size_t(w) * h * out.channels);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t src_row = top_down ? y : h - 1 - y;
        const std::uint8_t *row = b.data() + data_off + std::size_t(src_row * row_bytes);
        std::uint8_t *o = out.pixels.data() + std::size_t(y) * w * out.channels;
        for (std::uint32_t x = 0; x < w; ++x, o += out.channels) {
            if (bpp <= 8) {
                const std::uint32_t bit = x * bpp;
                // The leftmost pixel sits in the high bits. With 4 bits a pixel, x = 3 starts at
                // bit 12: byte 1, shifted by 8 - 4 - 4 = 0, which is the low half.
                const std::uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A file may declare fewer colours than its indices can name; an index past them
                // turns black instead of reading beyond the palette.
                if (idx < colours) {
                    o[0] = palette[idx * 4 + 2];
                    o[1] = palette[idx * 4 + 1];
                    o[2] = palette[idx * 4];
                } else {
                    o[0] = o[1] = o[2] = 0;
                }
            } else if (bpp == 24) {
                o[0] = row[3 * x + 2];
                o[1] = row[3 * x + 1];
                o[2] = row[3 * x];
            } else {
                const std::uint32_t v = bpp == 16 ? std::uint32_t(row[2 * x] | row[2 * x + 1] << 8)
                                                  : std::uint32_t(row[4 * x]) |
                                                        std::uint32_t(row[4 * x + 1]) << 8 |
                                                        std::uint32_t(row[4 * x + 2]) << 16 |
                                                        std::uint32_t(row[4 * x + 3]) << 24;
                o[0] = channel(v, masks[0]);
                o[1] = channel(v, masks[1]);
                o[2] = channel(v, masks[2]);
                if (alpha) o[3] = channel(v, masks[3]);
            }
        }
    }
    return out;
}

Decoded<JpegDecoded> decode_general(Bytes b, std::uint64_t limit, std::uint32_t fit_long,
                                    JpegLayout layout) {
    // Brings the other readers to the JPEG result type. They take neither fit_long nor layout, so
    // their pictures come back at full size and `opaque` keeps its default.
    auto wrap = [](Decoded<Image> img) -> Decoded<JpegDecoded> {
        if (!img) return std::unexpected(img.error());
        JpegDecoded d;
        d.full_width = img->width;
        d.full_height = img->height;
        d.image = std::move(*img);
        return d;
    };
    // The format is chosen by the leading bytes alone, and each length test stands before the
    // comparison that needs it. Bytes without a listed signature are refused as damaged.
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return decode_jpeg(b, limit, fit_long, layout);
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return wrap(decode_png(b, limit));
    if (b.size() >= 4 &&
        (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0)) {
        return wrap(decode_tiff(b, limit));
    }
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
        return wrap(decode_webp(b, limit));
    }
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return wrap(decode_bmp(b, limit));
    return damaged;
}

namespace {

bool printable_type(Bytes b, std::size_t at) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (b[at + i] < 0x20 || b[at + i] > 0x7E) return false;
    }
    return true;
}

// Boxes of [begin, end) must tile it exactly, with printable types; containers are checked
// recursively. Malformed box trees are refused before the RAW decoder sees them: the LibRaw
// release we link loops for minutes on some of them.
bool boxes_sound(Bytes b, std::size_t begin, std::size_t end, int depth, int &budget) {
    static const std::uint8_t kCanonUuid[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                                0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
    // Depth starts at 0, so nine levels are allowed; this bounds the recursion.
    if (depth > 8) return false;
    std::size_t p = begin;
    while (p < end) {
        // The budget is one count for the whole tree, passed by reference through the recursion.
        // Fewer than 8 bytes left at the end fail as well, since no box header fits in them.
        if (--budget < 0 || end - p < 8 || !printable_type(b, p + 4)) return false;
        std::uint64_t size = std::uint64_t(b[p]) << 24 | std::uint64_t(b[p + 1]) << 16 |
                             std::uint64_t(b[p + 2]) << 8 | b[p + 3];
        std::size_t header = 8;
        // A size of 1 announces a 64-bit size behind the type, which makes the header 16 bytes
        // long; 0 means that the box runs to the end of its parent.
        if (size == 1) {
            if (end - p < 16) return false;
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = size << 8 | b[p + 8 + std::size_t(i)];
            header = 16;
        } else if (size == 0) {
            size = end - p;
        }
        // A size of at least the header makes p advance on each round, so the loop ends. Comparing
        // with end - p avoids a sum that a 64-bit size could overflow.
        if (size < header || size > end - p) return false;
        const std::string_view type(reinterpret_cast<const char *>(b.data() + p + 4), 4);
        const std::size_t inner = p + header, box_end = p + std::size_t(size);
        // Only these types, and the one uuid below, are searched for inner boxes; the contents of
        // others are stepped over unread.
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" ||
            type == "stbl" || type == "dinf") {
            if (!boxes_sound(b, inner, box_end, depth + 1, budget)) return false;
        } else if (type == "uuid" && box_end - inner >= 16 &&
                   std::memcmp(b.data() + inner, kCanonUuid, 16) == 0) {
            if (!boxes_sound(b, inner + 16, box_end, depth + 1, budget)) return false;
        }
        p = box_end;
    }
    return true;
}

} // namespace

std::optional<std::pair<Image, std::uint16_t>> decode_raw(Bytes bytes) {
    // The box check applies only to files with "ftyp" as their first box type; other RAW formats
    // go straight to LibRaw.
    if (bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) {
        int budget = 4096;
        if (!boxes_sound(bytes, 0, bytes.size(), 0, budget)) return std::nullopt;
    }
    libraw_data_t *lr = libraw_init(0);
    if (!lr) return std::nullopt;
    struct Closer {
        libraw_data_t *p;
        ~Closer() { libraw_close(p); }
    } closer{lr};
    // Turning is ours to do, from the orientation reported below.
    lr->params.user_flip = 0;
    if (libraw_open_buffer(lr, const_cast<std::uint8_t *>(bytes.data()), bytes.size()) !=
        LIBRAW_SUCCESS)
        return std::nullopt;
    // Taken after opening and before the processing steps, which run with user_flip 0 and so leave
    // the pixels unturned.
    const int flip = lr->sizes.flip;
    if (libraw_unpack(lr) != LIBRAW_SUCCESS) return std::nullopt;
    if (libraw_dcraw_process(lr) != LIBRAW_SUCCESS) return std::nullopt;
    int err = 0;
    libraw_processed_image_t *img = libraw_dcraw_make_mem_image(lr, &err);
    if (!img) return std::nullopt;
    std::optional<std::pair<Image, std::uint16_t>> result;
    // Another sample depth or channel count leaves the result empty, yet still reaches the clear
    // call below; the closer frees only the LibRaw handle, not this image.
    if (img->type == LIBRAW_IMAGE_BITMAP && img->bits == 8 &&
        (img->colors == 3 || img->colors == 1)) {
        Image out{img->width, img->height, std::uint8_t(img->colors), {}};
        out.pixels.assign(img->data,
                          img->data + std::size_t(img->width) * img->height * img->colors);
        std::uint16_t orientation = 1;
        // LibRaw's flip codes become EXIF orientations: 3 is a half turn, 5 a quarter turn
        // counter-clockwise (EXIF 8) and 6 a quarter turn clockwise (EXIF 6). Other codes are
        // reported as upright.
        switch (flip) {
        case 3:
            orientation = 3;
            break;
        case 5:
            orientation = 8;
            break;
        case 6:
            orientation = 6;
            break;
        default:
            break;
        }
        result.emplace(std::move(out), orientation);
    }
    libraw_dcraw_clear_mem(img);
    return result;
}

} // namespace image_source::codecs
