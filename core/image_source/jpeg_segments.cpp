// JPEG header segment walk shared by the IPTC and XMP file code.
#include "core/image_source/jpeg_segments.hpp"

#include <string>

namespace image_source {

// Checks the two SOI bytes, then steps a single offset from marker to marker, passing segments
// that carry a length to the callback and continuing at their end(). The length is checked before
// the callback, so a visitor may index the whole segment. A failure further on does not undo
// earlier visits.
Result<void> walk_jpeg_segments(std::span<const std::uint8_t> b,
                                const std::function<bool(const JpegSegment&)>& visit) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8)
        return fail(Errc::parse, "not a JPEG (missing SOI)");
    std::size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (b[pos] != 0xFF) return fail(Errc::parse, "bad marker at " + std::to_string(pos));
        const std::uint8_t m = b[pos + 1];
        if (m == 0xFF) { // fill byte
            pos += 1;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { // markers without a length
            pos += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) break;
        // Big-endian and counting its own two bytes: at pos 2, bytes 00 10 give 16, so the next
        // marker is expected at 20.
        const std::size_t len = (std::size_t(b[pos + 2]) << 8) | b[pos + 3];
        if (len < 2 || pos + 2 + len > b.size()) return fail(Errc::parse, "bad segment length");
        const JpegSegment segment{m, pos, len};
        if (!visit(segment)) break;
        pos = segment.end();
    }
    return {};
}

} // namespace image_source
