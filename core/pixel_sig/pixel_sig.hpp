// A fingerprint of a JPEG's image data alone, so that a metadata-only edit of a photo file is
// recognised and does not cost a new analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pixel_sig {

/// "jpeg:" + BLAKE3 (64 lower-case hex digits) of the bytes from the first start-of-scan marker
/// to the end of the file; nothing for anything that is not a well-formed JPEG up to that scan.
std::optional<std::string> pixel_sig(std::span<const std::uint8_t> bytes);

} // namespace pixel_sig
