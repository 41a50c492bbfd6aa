// JPEG helpers that make thumbnails: from raw RGBA pixels with a short-side limit, by shrinking
// a JPEG by its short side or into a square box (Lanczos-3, quality 85), and a JPEG's size read
// from its markers without decoding. Every helper gives nothing rather than an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace server {

using JpegBytes = std::vector<std::uint8_t>;

/// Quality of every thumbnail these helpers encode.
inline constexpr int thumb_jpeg_quality = 85;
/// Decoding refuses images whose width x height x 4 exceeds this many bytes.
inline constexpr std::uint64_t thumb_decode_limit = 512ull << 20;

/// The size of width x height with its short side brought down to `limit` (single-precision
/// scale, halves rounded away from zero, at least 1); the size itself when the short side is not
/// larger than the limit (never enlarged).
std::pair<std::uint32_t, std::uint32_t> short_side_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t limit);

/// RGBA pixels (4 bytes a pixel, rows packed) shrunk by `short_side_size` with the triangle
/// filter, alpha dropped, encoded at quality 85 (TurboJPEG, else the baseline encoder). Nothing
/// when the buffer is shorter than width x height x 4 or both encoders fail.
std::optional<JpegBytes> encode_thumb_from_rgba(std::span<const std::uint8_t> rgba,
                                                std::uint32_t width, std::uint32_t height,
                                                std::uint32_t limit);

/// The same resampled to exactly out_width x out_height (the pixels may be a reduced decode of
/// the image whose thumbnail this is), the resampling made in `pieces` bands at once on threads
/// of their own. Nothing as above.
std::optional<JpegBytes> encode_thumb_from_rgba_sized(std::span<const std::uint8_t> rgba,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t out_width,
                                                      std::uint32_t out_height,
                                                      unsigned pieces = 1);

/// The second encoder: packed RGB through libjpeg's own compression interface, baseline at
/// `quality`. Nothing on a zero size, a short buffer or a library error.
std::optional<JpegBytes> encode_jpeg_baseline(std::span<const std::uint8_t> rgb,
                                              std::uint32_t width, std::uint32_t height,
                                              int quality);

/// The JPEG with its short side brought down to `limit` (Lanczos-3, quality 85; greyscale stays
/// greyscale). Nothing when the short side is not larger than the limit, or when the bytes do not
/// decode (not a JPEG, damaged, over the 512 MiB decoding limit) or do not encode.
std::optional<JpegBytes> resize_jpeg_min(std::span<const std::uint8_t> bytes, std::uint32_t limit);

/// The JPEG scaled to the largest size inside box x box with its aspect kept (Lanczos-3,
/// quality 85). Nothing when neither side exceeds the box or decoding or encoding fails.
std::optional<JpegBytes> resize_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t box);

/// (width, height) from the first frame header, walking the markers; nothing when the bytes do
/// not start a JPEG, the walk leaves the data, or a side is 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
jpeg_header_dims(std::span<const std::uint8_t> bytes);

/// The header size, else the size of a full decode (a frame whose height comes from a DNL
/// marker), else nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
jpeg_dims(std::span<const std::uint8_t> bytes);

} // namespace server
