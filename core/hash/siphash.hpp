// SipHash-1-3 (one compression round, three finalisation rounds): the short, stable 64-bit
// digest that names cache files after their source bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace hash {

/// SipHash-1-3 of `bytes` with the 128-bit key (k0, k1). Never fails.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

/// SipHash-1-3 with both keys zero over the byte count (8 bytes, little-endian) followed by the
/// bytes, so that buffers of different lengths never share a prefix stream. Never fails.
std::uint64_t siphash13_length_prefixed(std::string_view bytes);

} // namespace hash
