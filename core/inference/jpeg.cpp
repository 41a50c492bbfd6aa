// TurboJPEG decompression and compression, with libpng / libwebp as the general fallback decoder.
#include "core/inference/jpeg.hpp"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

namespace inference {

namespace {

// Turns JPEG, PNG, WebP and TIFF bytes into RGBA pixels, and raw pixels into JPEG bytes. The JPEG
// entry points try TurboJPEG first, which can shrink while decoding, and hand whatever it rejects
// to the general decoder, which picks a library by the leading bytes and returns full size. Size
// selection runs between reading the JPEG header and decompressing, so the pixel buffer is
// allocated at the reduced size. The three encoders share one compression routine and differ in
// pixel format and chroma subsampling. Library handles and buffers are local to each call, so
// calls share no state.
struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

// The smallest scale is picked from the header: only then is the full size known.
std::optional<ScaledRgbaImage> turbo_decode(std::span<const std::uint8_t> bytes,
                                            std::uint32_t min_short_side) {
    TjHandle handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    // The full size is recorded before scaling, so the caller can still relate the reduced pixels
    // to the original dimensions.
    ScaledRgbaImage out{{std::uint32_t(width), std::uint32_t(height), {}},
                        std::uint32_t(width),
                        std::uint32_t(height)};
    std::tie(out.image.width, out.image.height) =
        scaled_decode_size(out.full_width, out.full_height, min_short_side);
    RgbaImage& image = out.image;
    image.pixels.resize(std::size_t(image.width) * image.height * 4);
    // Width and height must be a size TurboJPEG can produce exactly, which scaled_decode_size
    // ensures; for another size it would pick a smaller one and leave part of the buffer
    // unwritten. A non-zero result drops the pixels, even if some rows were filled.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(),
                      int(image.width), int(image.width) * 4, int(image.height), TJPF_RGBA,
                      0) != 0)
        return std::nullopt;
    return out;
}

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// Reads a TIFF from memory through libtiff's client callbacks.
struct MemoryFile {
    // Borrowed from the caller, so the bytes must outlive the TIFF handle that reads them.
    std::span<const std::uint8_t> bytes;
    toff_t at = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    // The comparison keeps the unsigned subtraction from wrapping when an earlier seek went past
    // the end. Near the end the read is short: with 10 bytes, position 8 and a request for 4, it
    // returns 2.
    const toff_t left = f->at < f->bytes.size() ? f->bytes.size() - f->at : 0;
    const toff_t n = std::min<toff_t>(left, toff_t(size));
    std::memcpy(buffer, f->bytes.data() + f->at, n);
    f->at += n;
    return tsize_t(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : 0;
    // The position isn't clamped to the size; a later read from beyond the end yields 0 bytes.
    f->at = base + offset;
    return f->at;
}
int tiff_close(thandle_t) {
    return 0;
}
toff_t tiff_size(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes.size();
}
int tiff_map(thandle_t, tdata_t*, toff_t*) {
    // Zero tells libtiff that no mapping is available, so it goes through tiff_read instead.
    return 0;
}
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

Result<RgbaImage> decode_tiff(std::span<const std::uint8_t> bytes) {
    MemoryFile file{bytes};
    TIFF* tiff = TIFFClientOpen("memory", "rm", &file, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap);
    // Starts as the failure, so a failed open, a missing size, an oversized image and a failed
    // read all end in the same error.
    Result<RgbaImage> result = fail(Errc::parse, "invalid TIFF data");
    if (tiff) {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32. The limit
        // is exclusive: 16384 x 16384 is exactly 2^28 pixels and is refused, which keeps the
        // raster below 1 GiB.
        if (width > 0 && height > 0 && std::uint64_t(width) * height < (1ull << 28)) {
            std::vector<std::uint32_t> raster(std::size_t(width) * height);
            // The orientation argument asks for the top row first, since libtiff's plain RGBA read
            // puts the origin at the bottom left. The final 0 lets it carry on past read errors
            // where it can.
            if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT,
                                          0)) {
                RgbaImage image{width, height, common::PixelBytes(raster.size() * 4)};
                for (std::size_t i = 0; i < raster.size(); ++i) {
                    // Each raster value packs four channels into one integer; the TIFFGet macros
                    // extract them by shifting, so the result doesn't depend on the machine's byte
                    // order.
                    image.pixels[i * 4] = std::uint8_t(TIFFGetR(raster[i]));
                    image.pixels[i * 4 + 1] = std::uint8_t(TIFFGetG(raster[i]));
                    image.pixels[i * 4 + 2] = std::uint8_t(TIFFGetB(raster[i]));
                    image.pixels[i * 4 + 3] = std::uint8_t(TIFFGetA(raster[i]));
                }
                result = std::move(image);
            }
        }
        TIFFClose(tiff);
    }
    return result;
}

} // namespace

// JPEG data matches none of these signatures and ends in the unsupported error; it has to enter
// through the JPEG functions.
Result<RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes) {
    if (has_prefix(bytes, "\x89PNG\r\n\x1a\n")) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
            return fail(Errc::parse, png.message);
        // Must be set between begin and finish: libpng then converts palette, grey and 16-bit
        // images to 8-bit RGBA, and PNG_IMAGE_SIZE gives the matching buffer size.
        png.format = PNG_FORMAT_RGBA;
        RgbaImage image{png.width, png.height, {}};
        image.pixels.resize(PNG_IMAGE_SIZE(png));
        if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
            std::string message = png.message;
            png_image_free(&png);
            return fail(Errc::parse, message);
        }
        return image;
    }
    // RIFF is a container shared with other formats, and bytes 4 to 7 hold a length, so the WEBP
    // mark is checked at offset 8.
    if (has_prefix(bytes, "RIFF") && has_prefix(bytes, "WEBP", 8)) {
        int width = 0, height = 0;
        std::uint8_t* data = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
        if (!data) return fail(Errc::parse, "invalid WebP data");
        RgbaImage image{std::uint32_t(width), std::uint32_t(height),
                        common::PixelBytes(data, data + std::size_t(width) * height * 4)};
        // The buffer belongs to libwebp and is released with its own function, after the pixels
        // were copied.
        WebPFree(data);
        return image;
    }
    if (has_prefix(bytes, "II*\0") || has_prefix(bytes, "MM\0*")) return decode_tiff(bytes);
    return fail(Errc::unsupported, "The image format could not be determined");
}

Result<RgbaImage> decode_jpeg_bytes(std::span<const std::uint8_t> bytes) {
    // A minimum of 0 turns scaling off, so the decoded image has its full size.
    auto decoded = decode_jpeg_bytes_scaled(bytes, 0);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::move(decoded->image);
}

Result<ScaledRgbaImage> decode_jpeg_bytes_scaled(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t min_short_side) {
    if (auto decoded = turbo_decode(bytes, min_short_side)) return std::move(*decoded);
    // This path ignores min_short_side: a PNG passed in here comes back unscaled, with equal image
    // and full sizes.
    auto image = decode_image_bytes(bytes);
    if (!image) return fail(image.error().code, "JPEG decode: " + image.error().message);
    const std::uint32_t width = image->width, height = image->height;
    return ScaledRgbaImage{std::move(*image), width, height};
}

std::pair<std::uint32_t, std::uint32_t>
scaled_decode_size(std::uint32_t width, std::uint32_t height, std::uint32_t min_short_side) {
    const std::uint64_t shorter = std::min(width, height);
    const std::uint64_t longer = std::max(width, height);
    // Also guards the division below: past this line the shorter side is at least 1.
    if (min_short_side == 0 || shorter <= min_short_side) return {width, height};
    // The long side at that short side, rounded up: a thumbnail of it never needs enlarging.
    const auto long_side = std::uint32_t((longer * min_short_side + shorter - 1) / shorter);
    const bool wide = width >= height;
    // For 4000 x 3000 and a minimum of 576, the long side becomes 768. A quarter scale gives 1000
    // x 750 and qualifies, while an eighth gives 500 x 375 and is too small, so 1000 x 750 is
    // returned.
    return dct_scaled_size(width, height, wide ? long_side : min_short_side,
                           wide ? min_short_side : long_side);
}

std::pair<std::uint32_t, std::uint32_t> dct_scaled_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t min_width,
                                                        std::uint32_t min_height) {
    // The full size is the fallback when no factor qualifies or the list is unavailable.
    std::pair best{width, height};
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        // TurboJPEG also lists enlarging factors, which are of no use here.
        if (f.num > f.denom) continue;
        const auto scaled_width = std::uint32_t(TJSCALED(int(width), f));
        const auto scaled_height = std::uint32_t(TJSCALED(int(height), f));
        if (scaled_width < min_width || scaled_height < min_height) continue;
        if (std::uint64_t(scaled_width) * scaled_height <
            std::uint64_t(best.first) * best.second)
            best = {scaled_width, scaled_height};
    }
    return best;
}

namespace {

std::optional<std::vector<std::uint8_t>> turbo_encode(std::span<const std::uint8_t> pixels,
                                                      std::uint32_t width, std::uint32_t height,
                                                      int format, int subsampling, int quality) {
    const std::size_t channels = std::size_t(tjPixelSize[format]);
    // Rows are taken as tightly packed; a shorter buffer would make the compressor read past its
    // end.
    if (width == 0 || height == 0 || pixels.size() < std::size_t(width) * height * channels)
        return std::nullopt;
    TjHandle handle(tjInitCompress());
    if (!handle) return std::nullopt;
    // Null makes TurboJPEG allocate the output itself, so it must be released with tjFree on both
    // the failure and the success path.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), pixels.data(), int(width), int(width * channels), int(height),
                    format, &out, &size, subsampling, quality, 0) != 0) {
        if (out) tjFree(out);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

} // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                         std::uint32_t width, std::uint32_t height,
                                                         int quality) {
    return turbo_encode(rgb, width, height, TJPF_RGB, TJSAMP_420, quality);
}

std::optional<std::vector<std::uint8_t>> encode_jpeg_rgbx(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          int quality) {
    // The fourth byte of each pixel is skipped, so alpha has no effect on the JPEG.
    return turbo_encode(rgba, width, height, TJPF_RGBX, TJSAMP_420, quality);
}

std::optional<std::vector<std::uint8_t>> encode_jpeg_gray(std::span<const std::uint8_t> gray,
                                                          std::uint32_t width,
                                                          std::uint32_t height, int quality) {
    return turbo_encode(gray, width, height, TJPF_GRAY, TJSAMP_GRAY, quality);
}

} // namespace inference
