// Comparing secrets (codes, tokens) without leaking where they differ.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

/// True when both texts are equal; texts of equal length are compared without an early exit,
/// texts of different lengths are unequal.
inline bool equals_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace common
