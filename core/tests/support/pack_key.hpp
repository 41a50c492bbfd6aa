// The key the tests seal the stand-in detector with; the program under test reads it from
// WRENLO_PACK_KEY (hex).
#pragma once

#include "core/crypto/model_pack.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace testing_support {

inline crypto::ModelKey pack_key() {
    crypto::ModelKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = std::uint8_t(i * 11 + 5);
    return key;
}

inline std::string pack_key_hex() {
    std::string out;
    for (auto byte : pack_key())
        out += fmt::format("{:02x}", byte);
    return out;
}

} // namespace testing_support
