// Model packs: ONNX models stored enciphered with AES-256-GCM ("nonce | ciphertext | tag").
#pragma once

#include "core/common/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace crypto {

/// The 32-byte AES-256 model key.
using ModelKey = std::array<std::uint8_t, 32>;

/// True when the path's extension is "pak" in any mix of ASCII case. Never fails.
bool is_model_pack(const std::filesystem::path& path);

/// The key from its text form: 64 hexadecimal digits after trimming white space; no key for
/// anything else.
std::optional<ModelKey> parse_key_hex(std::string_view text);

/// Opens a pack. Fails with "blob too short: {n} bytes" below 28 bytes, and with
/// "AES-GCM decrypt: ..." when authentication fails (wrong key, damaged or truncated data).
Result<std::vector<std::uint8_t>> decrypt(const ModelKey& key, std::span<const std::uint8_t> data);

/// Seals a model into a pack whose nonce is the first 12 bytes of the plaintext's BLAKE3 digest
/// (the same model always gives the same pack). Fails with "AES-GCM encrypt: ..." when the
/// cipher fails.
Result<std::vector<std::uint8_t>> encrypt(const ModelKey& key,
                                          std::span<const std::uint8_t> plaintext);

/// Reads and deciphers a pack in memory (the plaintext never touches the disk), writing timing
/// lines to stderr. Fails with "read model pack {path}: ..." or "decrypt model pack {path}
/// (wrong key, or truncated download?): ...".
Result<std::vector<std::uint8_t>> load_encrypted_model(const std::filesystem::path& path,
                                                       const ModelKey& key);

/// Installs (or clears) the process-wide model key used by loaders that open packs. The key is
/// a setting of the installation; it is never written to any log.
void install_model_key(std::optional<ModelKey> key);

/// The installed key, else the key read from the environment variable WRENLO_PACK_KEY, else
/// nothing.
std::optional<ModelKey> model_key();

} // namespace crypto
