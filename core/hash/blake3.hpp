// BLAKE3 hashing (single-threaded; SSE2 where present): content fingerprints and file digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hash {

/// Incremental BLAKE3 hasher with a 32-byte output. Never fails.
class Blake3 {
public:
    Blake3();
    /// Feeds more input; any length, any number of calls.
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    /// The 32-byte digest of everything fed so far; the hasher stays usable.
    std::array<std::uint8_t, 32> finalize() const;
    /// The digest as 64 lower-case hexadecimal digits.
    std::string finalize_hex() const;

private:
    struct Chunk {
        std::array<std::uint32_t, 8> cv;
        std::uint64_t counter = 0;
        std::array<std::uint8_t, 64> block{};
        std::uint8_t block_len = 0;
        std::uint8_t blocks_compressed = 0;
    };
    void start_chunk(std::uint64_t counter);
    void add_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);

    Chunk chunk_;
    std::vector<std::array<std::uint32_t, 8>> stack_;
};

/// BLAKE3 digest of `data`. Never fails.
std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> data);

/// BLAKE3 digest of `data` in lower-case hexadecimal.
std::string blake3_hex(std::span<const std::uint8_t> data);
std::string blake3_hex(std::string_view data);

/// Lower-case hexadecimal form of raw bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

} // namespace hash
