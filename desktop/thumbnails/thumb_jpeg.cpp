// Thumbnail JPEGs: TurboJPEG decoding (DCT-scaled no smaller than the target), Lanczos-3 or
// triangle resampling, encoding at quality 85, and the marker walk for a JPEG's size.
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include "core/common/pixel_bytes.hpp"
#include "core/inference/jpeg.hpp"
#include "core/resample/lanczos.hpp"
#include "core/resample/triangle.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <jpeglib.h>

namespace server {

namespace {

using Bytes = std::span<const std::uint8_t>;

struct TurboDecoder {
    tjhandle h = tjInitDecompress();
    ~TurboDecoder() {
        if (h) tjDestroy(h);
    }
    TurboDecoder() = default;
    TurboDecoder(const TurboDecoder&) = delete;
    TurboDecoder& operator=(const TurboDecoder&) = delete;
};

// Stray bytes between markers are a warning the decoder recovers from; any other warning (a
// truncated or damaged scan) fails the decode.
bool recoverable_warning(tjhandle h) {
    if (tjGetErrorCode(h) != TJERR_WARNING) return false;
    const char* message = tjGetErrorStr2(h);
    return message && std::strstr(message, "extraneous bytes before marker") != nullptr;
}

std::uint32_t be16_at(Bytes b, std::size_t at) {
    return (std::uint32_t(b[at]) << 8) | b[at + 1];
}

// Position of the marker byte of the first start-of-frame segment.
std::optional<std::size_t> first_frame_marker(Bytes b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t p = 2;
    while (true) {
        if (p >= b.size() || b[p] != 0xFF) return std::nullopt;
        std::size_t q = p + 1;
        while (q < b.size() && b[q] == 0xFF)
            ++q;
        if (q >= b.size()) return std::nullopt;
        const std::uint8_t m = b[q];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            p = q + 1;
            continue;
        }
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (q + 8 > b.size()) return std::nullopt;
            return q;
        }
        if (q + 3 > b.size()) return std::nullopt;
        const std::uint32_t length = be16_at(b, q + 1);
        if (length < 2) return std::nullopt;
        p = q + 1 + length;
    }
}

// A frame that leaves its height to a DNL marker: a copy with the height written into the frame
// header, which the decoder needs up front; nothing for any other stream.
std::optional<std::vector<std::uint8_t>> with_dnl_height(Bytes b) {
    const auto q = first_frame_marker(b);
    if (!q || be16_at(b, *q + 4) != 0) return std::nullopt;
    static constexpr std::uint8_t dnl[] = {0xFF, 0xDC, 0x00, 0x04};
    const auto at =
        std::search(b.begin() + std::ptrdiff_t(*q), b.end(), std::begin(dnl), std::end(dnl));
    const auto offset = std::size_t(at - b.begin());
    if (offset + 6 > b.size()) return std::nullopt;
    std::vector<std::uint8_t> patched(b.begin(), b.end());
    patched[*q + 4] = b[offset + 4];
    patched[*q + 5] = b[offset + 5];
    if (be16_at(patched, *q + 4) == 0) return std::nullopt;
    return patched;
}

struct Decoded {
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3; // 1 for greyscale
    common::PixelBytes pixels;
};

struct JpegHeader {
    int width = 0;
    int height = 0;
    int colorspace = 0;
};

std::optional<JpegHeader> read_header(tjhandle h, Bytes b) {
    JpegHeader header;
    int subsampling = 0;
    if (tjDecompressHeader3(h, b.data(), (unsigned long)b.size(), &header.width, &header.height,
                            &subsampling, &header.colorspace) != 0 &&
        !recoverable_warning(h))
        return std::nullopt;
    if (header.width <= 0 || header.height <= 0) return std::nullopt;
    if (std::uint64_t(header.width) * std::uint64_t(header.height) * 4 > thumb_decode_limit)
        return std::nullopt;
    return header;
}

// The stream's header; for a frame that leaves its height to a DNL marker, `patched` receives
// the copy with the height filled in. A failed header read leaves a handle mid-stream, so each
// read gets a fresh one.
std::optional<JpegHeader> stream_header(Bytes bytes,
                                        std::optional<std::vector<std::uint8_t>>& patched) {
    {
        TurboDecoder tj;
        if (!tj.h) return std::nullopt;
        if (auto header = read_header(tj.h, bytes)) return header;
    }
    patched = with_dnl_height(bytes);
    if (!patched) return std::nullopt;
    TurboDecoder tj;
    if (!tj.h) return std::nullopt;
    return read_header(tj.h, *patched);
}

// Decodes at the smallest DCT scale no smaller than min_width x min_height (0 x 0: smallest
// scale); greyscale stays one channel, CMYK becomes RGB.
std::optional<Decoded> decode_covering(Bytes bytes, std::uint32_t min_width,
                                       std::uint32_t min_height) {
    std::optional<std::vector<std::uint8_t>> patched;
    const auto header = stream_header(bytes, patched);
    if (!header) return std::nullopt;
    if (patched) bytes = *patched;
    TurboDecoder tj;
    if (!tj.h) return std::nullopt;
    const auto [scaled_width, scaled_height] = inference::dct_scaled_size(
        std::uint32_t(header->width), std::uint32_t(header->height), min_width, min_height);
    const int sw = int(scaled_width), sh = int(scaled_height);
    const bool grey = header->colorspace == TJCS_GRAY;
    const bool cmyk = header->colorspace == TJCS_CMYK || header->colorspace == TJCS_YCCK;
    const int format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    Decoded out{std::uint32_t(header->width),
                std::uint32_t(header->height),
                std::uint32_t(sw),
                std::uint32_t(sh),
                grey ? 1u : 3u,
                {}};
    common::PixelBytes pixels(std::size_t(sw) * sh * std::size_t(tjPixelSize[format]));
    if (tjDecompress2(tj.h, bytes.data(), (unsigned long)bytes.size(), pixels.data(), sw, 0, sh,
                      format, 0) != 0 &&
        !recoverable_warning(tj.h))
        return std::nullopt;
    if (cmyk) {
        // Adobe CMYK JPEGs store inverted ink: 255 means none.
        out.pixels.resize(std::size_t(sw) * sh * 3);
        for (std::size_t i = 0, o = 0; i < pixels.size(); i += 4, o += 3) {
            const unsigned k = pixels[i + 3];
            for (std::size_t c = 0; c < 3; ++c)
                out.pixels[o + c] = std::uint8_t(pixels[i + c] * k / 255);
        }
    } else {
        out.pixels = std::move(pixels);
    }
    return out;
}

std::uint32_t round_side(double value) {
    const double rounded = std::round(value);
    if (!(rounded >= 1.0)) return 1;
    return rounded >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                   : std::uint32_t(rounded);
}

// Decodes, resamples to exactly width x height with Lanczos-3 and encodes at quality 85.
std::optional<JpegBytes> shrink_to(Bytes bytes, std::uint32_t width, std::uint32_t height) {
    auto decoded = decode_covering(bytes, width, height);
    if (!decoded) return std::nullopt;
    common::PixelBytes pixels =
        decoded->width == width && decoded->height == height
            ? std::move(decoded->pixels)
            : resample::lanczos3(decoded->pixels, decoded->width, decoded->height,
                                 decoded->channels, width, height);
    if (pixels.empty()) return std::nullopt;
    return decoded->channels == 1
               ? inference::encode_jpeg_gray(pixels, width, height, thumb_jpeg_quality)
               : inference::encode_jpeg_rgb(pixels, width, height, thumb_jpeg_quality);
}

// The size from the header alone (with a DNL height when the frame leaves it out).
std::optional<std::pair<std::uint32_t, std::uint32_t>> decoded_size_hint(Bytes bytes) {
    std::optional<std::vector<std::uint8_t>> patched;
    const auto header = stream_header(bytes, patched);
    if (!header) return std::nullopt;
    return std::pair{std::uint32_t(header->width), std::uint32_t(header->height)};
}

struct BaselineErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void baseline_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<BaselineErrors*>(cinfo->err)->jump, 1);
}

void baseline_quiet(j_common_ptr, int) {}

// Plain C frame (no destructors between setjmp and longjmp); the caller owns *out (free()).
bool baseline_compress(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                       int quality, unsigned char** out, unsigned long* size) {
    jpeg_compress_struct cinfo;
    BaselineErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = baseline_error_exit;
    errors.mgr.emit_message = baseline_quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> short_side_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t limit) {
    const std::uint32_t shorter = std::min(width, height);
    if (limit >= shorter) return {width, height};
    const float scale = float(limit) / float(shorter);
    auto side = [scale](std::uint32_t v) {
        const float scaled = std::round(float(v) * scale);
        if (!(scaled >= 1.0f)) return std::uint32_t{1};
        return scaled >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max()
                                       : std::uint32_t(scaled);
    };
    return {side(width), side(height)};
}

std::optional<JpegBytes> encode_jpeg_baseline(std::span<const std::uint8_t> rgb,
                                              std::uint32_t width, std::uint32_t height,
                                              int quality) {
    if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
        rgb.size() < std::size_t(width) * height * 3)
        return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool done = baseline_compress(rgb.data(), width, height, quality, &out, &size);
    std::optional<JpegBytes> bytes;
    if (done && out && size > 0) bytes.emplace(out, out + size);
    std::free(out);
    return bytes;
}

std::optional<JpegBytes> encode_thumb_from_rgba(std::span<const std::uint8_t> rgba,
                                                std::uint32_t width, std::uint32_t height,
                                                std::uint32_t limit) {
    const auto [out_width, out_height] = short_side_size(width, height, limit);
    return encode_thumb_from_rgba_sized(rgba, width, height, out_width, out_height);
}

std::optional<JpegBytes> encode_thumb_from_rgba_sized(std::span<const std::uint8_t> rgba,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t out_width,
                                                      std::uint32_t out_height, unsigned pieces) {
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(std::uint64_t(width) * 4, std::uint64_t(height), &needed) ||
        needed > rgba.size())
        return std::nullopt;
    if (rgba.empty() && width != 0 && height != 0) return std::nullopt;
    const std::span<const std::uint8_t> source = rgba.first(std::size_t(needed));
    // A shrink drops alpha as it resamples; a frame kept at its size is encoded as it is, the
    // encoder skipping alpha (no RGB copy of a whole frame).
    std::vector<std::uint8_t> rgb;
    if (out_width != width || out_height != height) {
        rgb = resample::triangle_rgba_to_rgb_in_pieces(source, width, height, out_width, out_height,
                                                       pieces);
    } else {
        if (auto jpeg = inference::encode_jpeg_rgbx(source, width, height, thumb_jpeg_quality))
            return jpeg;
        rgb.resize(std::size_t(out_width) * out_height * 3);
        for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) {
            rgb[o] = source[i];
            rgb[o + 1] = source[i + 1];
            rgb[o + 2] = source[i + 2];
        }
        return encode_jpeg_baseline(rgb, out_width, out_height, thumb_jpeg_quality);
    }
    if (auto jpeg = inference::encode_jpeg_rgb(rgb, out_width, out_height, thumb_jpeg_quality))
        return jpeg;
    return encode_jpeg_baseline(rgb, out_width, out_height, thumb_jpeg_quality);
}

std::optional<JpegBytes> resize_jpeg_min(std::span<const std::uint8_t> bytes, std::uint32_t limit) {
    // The header tells whether anything is to do; a damaged body then fails the decode below.
    const auto size = decoded_size_hint(bytes);
    if (!size || std::min(size->first, size->second) <= limit) return std::nullopt;
    const auto [width, height] = short_side_size(size->first, size->second, limit);
    return shrink_to(bytes, width, height);
}

std::optional<JpegBytes> resize_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t box) {
    const auto size = decoded_size_hint(bytes);
    if (!size || (size->first <= box && size->second <= box)) return std::nullopt;
    const double ratio = std::min(double(box) / size->first, double(box) / size->second);
    return shrink_to(bytes, round_side(size->first * ratio), round_side(size->second * ratio));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>>
jpeg_header_dims(std::span<const std::uint8_t> bytes) {
    const auto q = first_frame_marker(bytes);
    if (!q) return std::nullopt;
    const std::uint32_t height = be16_at(bytes, *q + 4);
    const std::uint32_t width = be16_at(bytes, *q + 6);
    if (width == 0 || height == 0) return std::nullopt;
    return std::pair{width, height};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>>
jpeg_dims(std::span<const std::uint8_t> bytes) {
    if (auto dims = jpeg_header_dims(bytes)) return dims;
    // Only a full decode proves the stream readable; the smallest DCT scale decodes it fastest.
    auto decoded = decode_covering(bytes, 0, 0);
    if (!decoded) return std::nullopt;
    return std::pair{decoded->full_width, decoded->full_height};
}

} // namespace server
