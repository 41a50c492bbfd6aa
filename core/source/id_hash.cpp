// Little-endian numbers and separators for identifier hashing.
#include "core/source/id_hash.hpp"

#include "core/hash/blake3.hpp"

#include <array>
#include <span>

namespace source {

// Both functions append to the caller's hasher. Shifts fix the byte order on any machine: 0x0102
// feeds 02, 01 and then six zero bytes.
void hash_le64(hash::Blake3& hasher, std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = std::uint8_t(value >> (8 * i));
    hasher.update(std::span<const std::uint8_t>(bytes));
}

void hash_zero(hash::Blake3& hasher) {
    static constexpr std::uint8_t zero[1] = {0};
    hasher.update(std::span<const std::uint8_t>(zero));
}

} // namespace source
