// Minisign signatures of downloaded releases: public keys and detached signatures (Ed25519 over
// the file, or over its BLAKE2b-512 digest), the trusted comment included in the check.
#pragma once

#include "core/common/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false; ///< "ED": the signature covers the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

/// Reads a public key given as its base64 line, as the key file's text, or as the base64 of that
/// text. Fails with Errc::parse ("invalid update public key: …").
Result<PublicKey> parse_public_key(std::string_view text);

/// Reads a signature given as the signature file's text or as the base64 of that text. Fails
/// with Errc::parse ("invalid update signature: …").
Result<Signature> parse_signature(std::string_view text);

/// Checks `file` against `signature` and `key`, trusted comment included. Fails with
/// Errc::forbidden "the update's signature does not match …" or Errc::io when the file cannot
/// be read.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file);

} // namespace updater::minisign
