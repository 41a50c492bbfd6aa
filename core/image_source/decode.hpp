// Photo bytes to one upright RGBA image of at most 1600 px on its long side: dispatch by
// extension and content, embedded RAW previews, PSD composites, orientation and resizing.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/common/result.hpp"
#include "core/image_source/jpeg_scan.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image_source {

/// Decoded pixels before finishing: 1 grey, 2 grey + alpha, 3 RGB or 4 RGBA channels, 8 bits.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 4;
    common::PixelBytes pixels;
};

/// The decoding result: width x height x 4 bytes, rows top to bottom, alpha 255.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    common::PixelBytes rgba;
};

/// Why a photo could not be decoded; `text()` is the display message naming the path.
struct DecodeError {
    enum class Kind { Io, Decode, NoRawPreview, NoComposite };
    Kind kind = Kind::Decode;
    std::string path;
    std::string why; ///< what stood in the way, when known; follows the path in `text()`
    std::string text() const;
};

/// The decoded image or why decoding failed.
using DecodeResult = std::expected<RgbaImage, DecodeError>;

/// Extension of the last path component, ASCII-lower-cased; empty when none or not UTF-8.
std::string ext_of(const std::filesystem::path &path);
/// True for the camera RAW extensions (exact, lower-case comparison).
bool is_raw_ext(std::string_view ext);
/// The camera RAW extensions, lower case.
std::span<const std::string_view> raw_exts();
/// True for "psd" and "psb".
bool is_psd_ext(std::string_view ext);
/// True for every extension this module decodes.
bool is_supported_ext(std::string_view ext);
/// `is_supported_ext(ext_of(path))`.
bool is_supported_photo(const std::filesystem::path &path);
/// Always false on this platform (no system image service).
bool is_imageio_ext(std::string_view ext);

/// Decodes a photo's bytes; the path serves for its extension and the error texts. Never throws;
/// every failure is a `DecodeError`.
DecodeResult decode_image_bytes(Bytes bytes, const std::filesystem::path &path);

/// EXIF orientation (tag 0x0112 of the primary IFD) of any container the EXIF reader knows;
/// any integer type counts; nothing when absent, negative or of a non-integer type.
std::optional<std::uint16_t> exif_orientation(Bytes bytes);

/// Orientation to apply to an embedded preview of a RAW file (the preview's own EXIF first,
/// then the file's, unless the preview is already portrait).
std::uint16_t orientation_for_raw(Bytes file, Bytes preview, std::uint32_t width,
                                  std::uint32_t height);

/// The image turned and flipped by an EXIF orientation code; other codes leave it unchanged.
Image apply_orientation(Image image, std::uint16_t orientation);

/// The image as 8-bit RGBA (grey spread to RGB, alpha 255 where there was none).
Image to_rgba(Image img);

/// Images with alpha composited onto white (RGBA out, alpha 255); others unchanged.
Image flatten_on_white(Image image);

/// Flatten, orient and shrink to fit 1600 x 1600 (triangle filter), as 8-bit RGBA.
RgbaImage finish_decode(Image image, std::uint16_t orientation);

/// True when the sampled luma of the frame has a standard deviation below 1 (one flat colour).
bool is_blank_frame(Bytes rgba, std::uint32_t width, std::uint32_t height);

/// "fs:" + BLAKE3 over the file size and at most its first and last 128 KiB; an io error with
/// the context "open {}", "stat {}", "read {}", "read head {}", "seek {}" or "read tail {}".
Result<std::string> hash_file(const std::filesystem::path &path);

/// Reads a file (sparsely for camera RAW) and decodes it; read failures are `Io`.
DecodeResult decode_image_file(const std::filesystem::path &path);

} // namespace image_source
