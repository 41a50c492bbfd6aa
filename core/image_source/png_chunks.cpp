// The PNG chunk walk and zlib inflation shared by the profile and the EXIF readers.
#include "core/image_source/png_chunks.hpp"

#include <zlib.h>

#include <cstring>

namespace image_source {

// Cuts a PNG into typed chunks, and inflates zlib streams in 16 KiB steps under an output limit.
// The chunks are views into the caller's bytes, which must outlive them, and their checksums are
// not compared. Bad input shows in the return value: the walk keeps the chunks it had, the
// inflation gives nothing.
std::vector<PngChunk> png_chunks(Bytes b) {
    std::vector<PngChunk> out;
    if (b.size() < 8 || std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return out;
    std::size_t p = 8;
    while (p + 12 <= b.size()) {
        const std::uint32_t len = std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 |
                                  std::uint32_t(b[p + 2]) << 8 | b[p + 3];
        // The 12 bytes are length, type and checksum. The loop condition keeps this subtraction
        // from wrapping below zero.
        if (len > b.size() - p - 12) break;
        const std::string_view type(reinterpret_cast<const char*>(b.data() + p + 4), 4);
        out.push_back({type, b.subspan(p + 8, len)});
        if (type == "IEND") break;
        p += 12 + std::size_t(len);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> inflate_zlib(Bytes z, std::size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(z.data());
    zs.avail_in = static_cast<uInt>(z.size());
    std::vector<std::uint8_t> out;
    std::uint8_t buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const std::size_t got = sizeof buf - zs.avail_out;
        // Tested before appending, so `out` never grows beyond `limit`; exactly `limit` bytes
        // still pass.
        if (out.size() + got > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), buf, buf + got);
        if (rc == Z_OK && got == 0 && zs.avail_in == 0) rc = Z_BUF_ERROR; // cut short
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

} // namespace image_source
