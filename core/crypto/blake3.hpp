// BLAKE3 hashing (unkeyed, 32-byte digest) for model-pack nonces and content hashes of dumps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace crypto {

/// Incremental BLAKE3 hasher. Never fails.
class Blake3 {
public:
    Blake3();
    /// Adds bytes to the hashed input.
    void update(std::span<const std::uint8_t> bytes);
    void update(const void* data, std::size_t size);
    /// The 32-byte digest of everything added so far; the hasher may keep being updated.
    std::array<std::uint8_t, 32> finalize() const;

private:
    struct ChunkState {
        std::array<std::uint32_t, 8> cv;
        std::uint64_t counter = 0;
        std::array<std::uint8_t, 64> block{};
        std::uint8_t block_len = 0;
        std::uint8_t blocks_compressed = 0;
        std::size_t len() const { return 64 * std::size_t(blocks_compressed) + block_len; }
    };
    void push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);

    ChunkState chunk_;
    std::vector<std::array<std::uint32_t, 8>> cv_stack_;
};

/// BLAKE3 digest of `bytes`. Never fails.
std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> bytes);

/// Lower-case hexadecimal form of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

} // namespace crypto
