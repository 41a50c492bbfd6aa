// Portable BLAKE3 (hash mode only): chunk chaining values merged on a stack, as in the reference
// design.
#include "core/hash/blake3.hpp"

#include <cstring>

namespace hash {
namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kMsgPerm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline void g(std::uint32_t *s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

std::array<std::uint32_t, 16> compress(const std::array<std::uint32_t, 8> &cv,
                                       const std::uint8_t block[64], std::uint64_t counter,
                                       std::uint32_t block_len, std::uint32_t flags) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    }
    std::uint32_t s[16] = {cv[0],
                           cv[1],
                           cv[2],
                           cv[3],
                           cv[4],
                           cv[5],
                           cv[6],
                           cv[7],
                           kIv[0],
                           kIv[1],
                           kIv[2],
                           kIv[3],
                           std::uint32_t(counter),
                           std::uint32_t(counter >> 32),
                           block_len,
                           flags};
    for (int round = 0; round < 7; ++round) {
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        std::uint32_t permuted[16];
        for (int i = 0; i < 16; ++i)
            permuted[i] = m[kMsgPerm[i]];
        std::memcpy(m, permuted, sizeof m);
    }
    std::array<std::uint32_t, 16> out;
    for (int i = 0; i < 8; ++i) {
        out[i] = s[i] ^ s[i + 8];
        out[i + 8] = s[i + 8] ^ cv[i];
    }
    return out;
}

std::array<std::uint32_t, 8> first8(const std::array<std::uint32_t, 16> &w) {
    std::array<std::uint32_t, 8> r;
    std::memcpy(r.data(), w.data(), 32);
    return r;
}

std::array<std::uint32_t, 8> parent_cv(const std::array<std::uint32_t, 8> &left,
                                       const std::array<std::uint32_t, 8> &right,
                                       std::uint32_t extra_flags) {
    std::uint8_t block[64];
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) {
            block[4 * i + b] = std::uint8_t(left[i] >> (8 * b));
            block[32 + 4 * i + b] = std::uint8_t(right[i] >> (8 * b));
        }
    }
    return first8(compress(kIv, block, 0, 64, kParent | extra_flags));
}

} // namespace

Blake3::Blake3() {
    start_chunk(0);
}

void Blake3::start_chunk(std::uint64_t counter) {
    chunk_ = Chunk{};
    chunk_.cv = kIv;
    chunk_.counter = counter;
}

void Blake3::add_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks) {
    // Merge completed subtrees: one merge per trailing zero bit of the chunk count.
    while ((total_chunks & 1) == 0) {
        cv = parent_cv(stack_.back(), cv, 0);
        stack_.pop_back();
        total_chunks >>= 1;
    }
    stack_.push_back(cv);
}

void Blake3::update(std::span<const std::uint8_t> data) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t chunk_bytes =
            std::size_t(chunk_.blocks_compressed) * 64 + chunk_.block_len;
        if (chunk_bytes == kChunkLen) {
            // The chunk is full and more input follows: close it as a non-root chunk.
            std::uint32_t flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
            auto cv = first8(
                compress(chunk_.cv, chunk_.block.data(), chunk_.counter, chunk_.block_len, flags));
            const std::uint64_t total = chunk_.counter + 1;
            add_chunk_cv(cv, total);
            start_chunk(total);
            continue;
        }
        if (chunk_.block_len == 64) {
            std::uint32_t flags = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
            chunk_.cv = first8(compress(chunk_.cv, chunk_.block.data(), chunk_.counter, 64, flags));
            ++chunk_.blocks_compressed;
            chunk_.block_len = 0;
            chunk_.block.fill(0);
        }
        const std::size_t take = std::min<std::size_t>(64 - chunk_.block_len, data.size() - pos);
        std::memcpy(chunk_.block.data() + chunk_.block_len, data.data() + pos, take);
        chunk_.block_len = std::uint8_t(chunk_.block_len + take);
        pos += take;
    }
}

void Blake3::update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t *>(data.data()), data.size()));
}

std::array<std::uint8_t, 32> Blake3::finalize() const {
    std::uint32_t flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
    std::array<std::uint32_t, 8> in_cv = chunk_.cv;
    std::array<std::uint8_t, 64> block = chunk_.block;
    std::uint64_t counter = chunk_.counter;
    std::uint32_t block_len = chunk_.block_len;
    // Walk up the stack; the last compression carries the root flag.
    std::size_t remaining = stack_.size();
    while (remaining > 0) {
        auto cv = first8(compress(in_cv, block.data(), counter, block_len, flags));
        const auto &left = stack_[--remaining];
        for (int i = 0; i < 8; ++i) {
            for (int b = 0; b < 4; ++b) {
                block[4 * i + b] = std::uint8_t(left[i] >> (8 * b));
                block[32 + 4 * i + b] = std::uint8_t(cv[i] >> (8 * b));
            }
        }
        in_cv = kIv;
        counter = 0;
        block_len = 64;
        flags = kParent;
    }
    auto words = compress(in_cv, block.data(), counter, block_len, flags | kRoot);
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = std::uint8_t(words[i] >> (8 * b));
    }
    return out;
}

std::string Blake3::finalize_hex() const {
    auto d = finalize();
    return to_hex(d);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> data) {
    Blake3 h;
    h.update(data);
    return h.finalize();
}

std::string blake3_hex(std::span<const std::uint8_t> data) {
    Blake3 h;
    h.update(data);
    return h.finalize_hex();
}

std::string blake3_hex(std::string_view data) {
    Blake3 h;
    h.update(data);
    return h.finalize_hex();
}

} // namespace hash
