// Marker walk up to the first scan; everything before it (metadata, frame header, tables) stays
// outside the hash.
#include "core/pixel_sig/pixel_sig.hpp"

#include "core/hash/blake3.hpp"

namespace pixel_sig {

std::optional<std::size_t> scan_start(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n < 6 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    for (;;) {
        if (bytes[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[pos + 1];
        std::size_t step = 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            step = 2;
        } else if (marker == 0xFF) {
            step = 1; // fill byte
        } else if (marker == 0xDA) {
            return pos;
        } else {
            const std::size_t length = (std::size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
            if (length < 2) return std::nullopt;
            step = 2 + length;
        }
        pos += step;
        if (pos > n || n - pos < 4) return std::nullopt;
    }
}

std::optional<std::string> pixel_sig(std::span<const std::uint8_t> bytes) {
    const auto start = scan_start(bytes);
    if (!start) return std::nullopt;
    return "jpeg:" + hash::blake3_hex(bytes.subspan(*start));
}

std::string file_digest(std::span<const std::uint8_t> bytes,
                        const std::optional<std::string>& sig) {
    hash::Blake3 h;
    // A JPEG's image data is already hashed into its signature: only the part before it is read
    // again, so the digest costs a few kilobytes instead of the whole file.
    if (sig && sig->starts_with("jpeg:")) {
        if (const auto start = scan_start(bytes)) {
            h.update(bytes.first(*start));
            h.update(std::string_view(*sig));
            return "fd:" + h.finalize_hex();
        }
    }
    h.update(bytes);
    return "fd:" + h.finalize_hex();
}

Digests digests(std::span<const std::uint8_t> bytes) {
    Digests out;
    out.pixel_sig = pixel_sig(bytes);
    out.file_digest = file_digest(bytes, out.pixel_sig);
    return out;
}

} // namespace pixel_sig
