// Finding complete JPEG streams inside arbitrary (possibly sparse) buffers, and CR3 metadata boxes.
// Nothing here decodes pixels or fails: every walk is bounded by the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace image_source {

/// A byte buffer; may be sparse (zero-filled where nothing was read).
using Bytes = std::span<const std::uint8_t>;

/// Byte range [start, end) of a buffer.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - start; }
    bool operator==(const ByteRange &) const = default;
};

/// Frame dimensions of a JPEG stream (both non-zero).
struct JpegDims {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const JpegDims &) const = default;
};

/// Offset just after the end-of-image marker of the stream starting at `start`; nothing when the
/// stream is truncated or its marker structure is broken.
std::optional<std::size_t> jpeg_segment_end(Bytes buf, std::size_t start);

/// True when the first frame header of the stream is a Huffman DCT frame (SOF0..SOF2); false for
/// lossless, arithmetic or broken streams.
bool jpeg_frame_is_dct(Bytes buf, std::size_t start);

/// Width and height of the first DCT frame header; nothing when unreadable or zero.
std::optional<JpegDims> jpeg_frame_dims(Bytes buf, std::size_t start);
/// Same as `jpeg_frame_dims`.
std::optional<JpegDims> jpeg_dims_at(Bytes buf, std::size_t start);

/// Every complete DCT JPEG stream of the buffer, in order; nested streams are not listed.
std::vector<ByteRange> embedded_jpeg_ranges(Bytes buf);

/// The longest range (earliest on ties); nothing for an empty list.
std::optional<ByteRange> largest_jpeg_range(std::span<const ByteRange> ranges);

/// The preview analysis should decode: the smallest one of at least 1600 px on its long side
/// with the aspect of the largest, else the largest; nothing for an empty list.
std::optional<ByteRange> analysis_range_among(Bytes buf, std::span<const ByteRange> ranges);

/// `analysis_range_among` over `embedded_jpeg_ranges(buf)`.
std::optional<ByteRange> analysis_embedded_jpeg(Bytes buf);

/// Copy of the longest embedded JPEG; nothing when the buffer holds none.
std::optional<std::vector<std::uint8_t>> largest_embedded_jpeg(Bytes buf);

/// One ISO base-media box: 4-byte type and payload range.
struct Box {
    std::uint32_t type = 0;
    ByteRange payload;
};

/// Iterator over consecutive boxes of a buffer; stops at the first box that does not fit.
class Boxes {
public:
    explicit Boxes(Bytes buf) : buf_(buf) {}
    /// The next box, or nothing when the iteration ends.
    std::optional<Box> next();

private:
    Bytes buf_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

/// Starts a box iteration over `buf`.
inline Boxes iter_boxes(Bytes buf) {
    return Boxes(buf);
}

/// Four-character code as a big-endian number ("moov" -> 0x6D6F6F76).
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

/// Payload range of child `tag` ("CMT1", "CMT2", "CMT4") of a CR3's metadata uuid box; nothing
/// when the buffer is not such a file or the box is missing.
std::optional<ByteRange> cr3_cmt_box(Bytes buf, std::uint32_t tag);

} // namespace image_source
