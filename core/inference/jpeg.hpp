// JPEG helpers of the detector's callers: bytes to RGBA pixels, RGB pixels to JPEG bytes.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace inference {

/// 8-bit RGBA pixels, rows top to bottom, packed.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

/// Decodes a JPEG at full size to RGBA; bytes that libjpeg-turbo refuses go to the general
/// decoder (PNG, TIFF, WebP). Fails with "JPEG decode: ..." when neither can read them.
Result<RgbaImage> decode_jpeg_bytes(std::span<const std::uint8_t> bytes);

/// Compresses packed RGB (width x height x 3 bytes) at `quality` with 4:2:0 chroma subsampling;
/// nothing when compression fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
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
