// Walking the marker segments of a JPEG header, for readers and writers of embedded metadata.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace image_source {

/// One header segment: its marker byte, the offset of its 0xFF, and the value of its length
/// field (which counts itself, so the segment ends at `start + 2 + length`).
struct JpegSegment {
    std::uint8_t marker = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t end() const { return start + 2 + length; }
};

/// Visits the header segments in order until the scan data (SOS), EOI, or `visit` returning
/// false; fill bytes and stand-alone markers are skipped. Fails with Errc::parse on a missing
/// SOI ("not a JPEG (missing SOI)"), a byte that is no marker ("bad marker at N") or a length
/// that is below 2 or runs past the data ("bad segment length").
Result<void> walk_jpeg_segments(std::span<const std::uint8_t> jpeg,
                                const std::function<bool(const JpegSegment&)>& visit);

} // namespace image_source
