// Feeding fixed-width numbers into the BLAKE3 hashers behind photo identifiers.
#pragma once

#include <cstdint>

namespace hash {
class Blake3;
} // namespace hash

namespace source {

/// Feeds `value` as eight bytes, least significant first.
void hash_le64(hash::Blake3& hasher, std::uint64_t value);
/// Feeds one zero byte (the separator between identifier inputs).
void hash_zero(hash::Blake3& hasher);

} // namespace source
