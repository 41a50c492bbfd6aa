// Photoshop documents (PSD/PSB) read and patched by hand: header, image resources (XMP, EXIF,
// ICC), resource section rewrites and the merged composite decoded to 8-bit RGBA.
#pragma once

#include "core/common/pixel_bytes.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace psd {

/// A whole file held in memory.
using Bytes = std::span<const std::uint8_t>;

/// Failure kinds of the Photoshop operations; `psd_error_text` gives their display text.
/// `TooLarge`: a sound file whose decoded picture exceeds what this machine decodes whole.
enum class PsdError { NotPhotoshop, Malformed, ZipUnsupported, NoMergedComposite, TooLarge };

/// Display text of an error kind.
std::string_view psd_error_text(PsdError e);

/// The header fields; only produced when every header rule holds.
struct PsdHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t version = 0;
    std::uint16_t channels = 0;
    std::uint16_t depth = 0;
    std::uint16_t colour_mode = 0;
};

/// Merged composite: width x height x 4 bytes, RGBA, straight alpha, rows top to bottom.
struct PsdComposite {
    common::PixelBytes rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// Result of the operations that can fail.
template <class T> using PsdResult = std::expected<T, PsdError>;

/// Offset and length of a byte range inside the file.
struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
};

/// At least 26 bytes starting with "8BPS" (nothing else is checked).
bool is_psd(Bytes file);

/// The header when every header rule holds; nothing otherwise.
std::optional<PsdHeader> parse_header(Bytes file);

/// Content range of the image resources section; nothing when the layout is broken.
std::optional<Span> image_resources(Bytes file);

/// Data range of the first XMP (1060), EXIF (1058) or ICC (1039) resource block; nothing when
/// absent or when the resources are malformed.
std::optional<Span> xmp_packet(Bytes file);
std::optional<Span> exif_bytes(Bytes file);
std::optional<Span> icc_profile(Bytes file);

/// An "8BIM" resource block of id 1060 holding `packet`.
std::vector<std::uint8_t> build_resource(Bytes packet);

/// The file with every XMP block replaced by `packet` (removed when empty, appended when missing);
/// `NotPhotoshop` or `Malformed` on a bad file.
PsdResult<std::vector<std::uint8_t>> replace_xmp(Bytes file, Bytes packet);

/// The file with its image resources section content replaced by `content`; errors as above.
PsdResult<std::vector<std::uint8_t>> replace_image_resources(Bytes file, Bytes content);

/// The bytes the decoded picture of `header` takes at its largest: the planes decoded, or the
/// RGBA frame made of them.
std::uint64_t decoded_size(const PsdHeader& header);

/// Decodes the merged composite; any `PsdError` on failure (`TooLarge` when `decoded_size` is
/// above `platform::whole_read_bound()`).
PsdResult<PsdComposite> decode_psd(Bytes file);

/// True when the first extra channel (plane 3) looks like transparency: enough fully transparent
/// samples, all of them black in the colour planes.
bool extra_channel_is_transparency(std::span<const Bytes> planes, std::size_t colour_channels,
                                   std::uint16_t depth, std::uint64_t pixel_count);

} // namespace psd
