// A fingerprint of a JPEG's image data alone, so that a metadata-only edit of a photo file is
// recognised and does not cost a new analysis; and a digest of the whole file, so that the
// same bytes found again under another name are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pixel_sig {

/// The offset of a JPEG's first start-of-scan marker; nothing for anything that is not a
/// well-formed JPEG up to that scan.
std::optional<std::size_t> scan_start(std::span<const std::uint8_t> bytes);

/// "jpeg:" + BLAKE3 (64 lower-case hex digits) of the bytes from the first start-of-scan marker
/// to the end of the file; nothing for anything that is not a well-formed JPEG up to that scan.
std::optional<std::string> pixel_sig(std::span<const std::uint8_t> bytes);

/// "fd:" + BLAKE3 of the bytes read of a photo file (for a JPEG, of its bytes before the scan and
/// its `pixel_sig` `sig`, which covers the rest); equal bytes give equal digests.
std::string file_digest(std::span<const std::uint8_t> bytes, const std::optional<std::string>& sig);

/// What the store keeps of a photo file's bytes.
struct Digests {
    std::optional<std::string> pixel_sig; ///< `pixel_sig(bytes)`
    std::string file_digest;              ///< `file_digest(bytes, pixel_sig)`
};

/// Both digests of the bytes read of a photo file.
Digests digests(std::span<const std::uint8_t> bytes);

} // namespace pixel_sig
