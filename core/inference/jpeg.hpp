// JPEG helpers of the detector's callers: bytes to RGBA pixels, RGB pixels to JPEG bytes.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace inference {

/// 8-bit RGBA pixels, rows top to bottom, packed.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    common::PixelBytes pixels;
};

/// Decodes a JPEG at full size to RGBA; bytes that libjpeg-turbo refuses go to the general
/// decoder (PNG, TIFF, WebP). Fails with "JPEG decode: ..." when neither can read them.
Result<RgbaImage> decode_jpeg_bytes(std::span<const std::uint8_t> bytes);

/// A decode that may be smaller than the image: its pixels and the image's own size.
struct ScaledRgbaImage {
    RgbaImage image;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};

/// Decodes a JPEG at the smallest DCT scale (1/8 ... 1) whose pixels still cover the image with
/// its short side brought down to `min_short_side` (so their short side stays at least that);
/// at full size when the short side is not larger. Other formats go to the general decoder at
/// full size. Fails as `decode_jpeg_bytes`.
Result<ScaledRgbaImage> decode_jpeg_bytes_scaled(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t min_short_side);

/// The size `decode_jpeg_bytes_scaled` decodes a width x height JPEG at for `min_short_side`.
std::pair<std::uint32_t, std::uint32_t>
scaled_decode_size(std::uint32_t width, std::uint32_t height, std::uint32_t min_short_side);

/// The size of a width x height JPEG decoded at the smallest DCT scale (1/8 ... 1) whose output
/// is at least min_width x min_height; width x height when no smaller scale is.
std::pair<std::uint32_t, std::uint32_t> dct_scaled_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t min_width,
                                                        std::uint32_t min_height);

/// Compresses packed RGB (width x height x 3 bytes) at `quality` with 4:2:0 chroma subsampling;
/// nothing when compression fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                         std::uint32_t width, std::uint32_t height,
                                                         int quality);

/// `encode_jpeg_rgb` of RGBA pixels (width x height x 4 bytes), the fourth byte of each left out
/// as the encoder reads them: the same bytes as the RGB of the same colours; nothing when
/// compression fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg_rgbx(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          int quality);

/// Compresses packed 8-bit greyscale (width x height bytes) at `quality` as a one-component
/// JPEG; nothing when compression fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg_gray(std::span<const std::uint8_t> gray,
                                                          std::uint32_t width,
                                                          std::uint32_t height, int quality);

/// The general image decoder: PNG, TIFF or WebP guessed from the content, to RGBA. Fails with the
/// decoder's message.
Result<RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes);

} // namespace inference
