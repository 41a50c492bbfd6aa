// Internal decoders of the image_source module: one function per format over whole byte buffers.
#pragma once

#include "core/image_source/decode.hpp"
#include "core/resample/fixed_taps.hpp"

#include <cstdint>
#include <expected>
#include <optional>

namespace image_source::codecs {

constexpr std::uint64_t kLimit512M = 512ull << 20;
constexpr std::uint64_t kLimit4G = 4ull << 30;

/// Why a decoder gave nothing. A picture whose decoded pixels would pass the whole-read bound,
/// when that bound is not above the decoder's own limit, gives its size back; damaged or unknown
/// data, and a picture refused by a lower limit of the decoder's own, leave it at zero.
struct Refusal {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    bool over_bound() const { return width != 0; }
};

/// A decoder's result: the pixels or why there are none.
template <class T> using Decoded = std::expected<T, Refusal>;

/// A decoded JPEG, possibly decoded at a reduced scale; full_* are the stored dimensions.
struct JpegDecoded {
    Image image;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    bool opaque = false; // RGBA with every alpha 255, straight from the decoder
};

/// The pixels a JPEG decodes to: RGB (grey and CMYK converted), or opaque RGBA for the analysis
/// image, whose next steps work on RGBA (no copy to add the alpha afterwards).
enum class JpegLayout { Rgb, OpaqueRgba };

/// Decodes a JPEG; when `fit_long` is non-zero the decoder may scale down by a DCT factor while
/// staying at or above the size that fits in fit_long x fit_long. A `Refusal` on any failure.
Decoded<JpegDecoded> decode_jpeg(Bytes bytes, std::uint64_t limit, std::uint32_t fit_long,
                                 JpegLayout layout = JpegLayout::Rgb);

/// General decoder: format by content (JPEG, PNG, TIFF, WebP, BMP); `layout` applies to JPEGs.
/// A `Refusal` on failure (an unknown format among them).
Decoded<JpegDecoded> decode_general(Bytes bytes, std::uint64_t limit, std::uint32_t fit_long,
                                    JpegLayout layout = JpegLayout::Rgb);

Decoded<Image> decode_png(Bytes bytes, std::uint64_t limit);
Decoded<Image> decode_tiff(Bytes bytes, std::uint64_t limit);
Decoded<Image> decode_webp(Bytes bytes, std::uint64_t limit);
Decoded<Image> decode_bmp(Bytes bytes, std::uint64_t limit);

/// Camera RAW demosaic with the decoder's defaults; the EXIF orientation code the decoder
/// reports (1 when unknown). Nothing on failure.
std::optional<std::pair<Image, std::uint16_t>> decode_raw(Bytes bytes);

/// Final size of an image of w x h after the 1600 px cap.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t cap);

/// The triangle filter's taps from `in` samples to `out`, as `resize_rgba` takes them.
resample::fixed::Taps triangle_taps(std::uint32_t in, std::uint32_t out);

/// The vertical triangle-filter pass of `resize_rgba`: `mid` (width x mid_height RGBA, the
/// horizontal pass's rows) to width x height RGBA at `out`.
void vertical_triangle(const std::uint8_t *mid, std::uint32_t mid_height, std::uint32_t width,
                       std::uint32_t height, std::uint8_t *out);

/// A width x height JPEG decoded at full scale row by row, each row through the horizontal pass
/// as it comes, then the vertical pass: opaque RGBA of out_width x out_height, the pixels of a
/// whole decode resized by `resize_rgba`, without holding that decode. Nothing on any failure
/// (damaged data as the whole-image decoder counts it, CMYK, another size than the header's).
std::optional<Image> decode_jpeg_shrunk(Bytes bytes, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t out_width, std::uint32_t out_height);

/// Triangle-filter resampling of an RGBA image to exactly w x h.
RgbaImage resize_rgba(const RgbaImage &src, std::uint32_t w, std::uint32_t h);

/// Finishing with the final size computed from the stored dimensions (for scaled decodes);
/// `opaque` pixels (RGBA, every alpha 255) skip the flattening pass.
RgbaImage finish_decode_sized(Image image, std::uint16_t orientation, std::uint32_t full_w,
                              std::uint32_t full_h, bool opaque = false);

} // namespace image_source::codecs
