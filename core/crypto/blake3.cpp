// Portable BLAKE3: chunk chaining, the binary tree of parents and the root output block.
#include "core/crypto/blake3.hpp"

#include <cstring>

namespace crypto {

namespace {

// Hashes input of unknown length by holding back the newest block until it is known whether more
// bytes follow. Full 64-byte blocks are chained into the current chunk, finished 1024-byte chunks
// become chaining values, and a stack merges these into subtrees as soon as they are complete.
// Finalizing closes the open chunk, folds the stack into it from the top and compresses the last
// node again with the root flag. Since it works on local copies, the hasher's state stays as it
// was.
constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::size_t kMsgPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
// The flags are single bits that are ORed together. An input that fits one block is start, end and
// root at once: 1 | 2 | 8 = 11.
constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;
constexpr std::size_t kChunkLen = 1024;

using Cv = std::array<std::uint32_t, 8>;

std::uint32_t rotr(std::uint32_t x, int n) {
    // n must lie between 1 and 31, since a shift by 32 is undefined; the callers pass 16, 12, 8
    // and 7.
    return (x >> n) | (x << (32 - n));
}

// Mixes two message words into one column or diagonal of the state, in place. The additions rely
// on unsigned wrap-around, and each step reads what the previous one wrote, so the order is fixed.
void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

std::array<std::uint32_t, 16> compress(const Cv& cv, const std::uint32_t block[16],
                                       std::uint64_t counter, std::uint32_t block_len,
                                       std::uint32_t flags) {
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
    std::uint32_t m[16];
    std::memcpy(m, block, sizeof m);
    // Each round mixes the four columns first and then the four diagonals, so that a change in one
    // word spreads across the whole state.
    for (int round = 0; round < 7; ++round) {
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        // The permutation needs a second array: writing into m directly would overwrite words that
        // are still to be read.
        std::uint32_t permuted[16];
        for (int i = 0; i < 16; ++i)
            permuted[i] = m[kMsgPermutation[i]];
        std::memcpy(m, permuted, sizeof m);
    }
    std::array<std::uint32_t, 16> out;
    for (int i = 0; i < 8; ++i) {
        // The first eight words are the chaining value or, at the root, the digest. The callers
        // here read just those eight.
        out[i] = s[i] ^ s[i + 8];
        out[i + 8] = s[i + 8] ^ cv[i];
    }
    return out;
}

void words_from_bytes(const std::uint8_t* bytes, std::uint32_t* words, std::size_t n_words) {
    // Assembling the words byte by byte fixes little-endian order, so the digest does not depend
    // on the host's byte order.
    for (std::size_t i = 0; i < n_words; ++i)
        words[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
                   std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
}

// What is needed to produce either a chaining value or the root output of a node.
struct Output {
    // The inputs of the compression are kept instead of its result, because whether a node is the
    // root is known only at the end, and the root needs another flag.
    Cv input_cv;
    std::uint32_t block[16];
    std::uint64_t counter;
    std::uint32_t block_len;
    std::uint32_t flags;

    Cv chaining_value() const {
        auto out = compress(input_cv, block, counter, block_len, flags);
        Cv cv;
        std::memcpy(cv.data(), out.data(), sizeof cv);
        return cv;
    }
};

// The order of the children matters: the left one covers the earlier input and fills the first 32
// bytes of the block.
Output parent_output(const Cv& left, const Cv& right) {
    Output out{};
    out.input_cv = {kIv[0], kIv[1], kIv[2], kIv[3], kIv[4], kIv[5], kIv[6], kIv[7]};
    std::memcpy(out.block, left.data(), 32);
    std::memcpy(out.block + 8, right.data(), 32);
    out.counter = 0;
    out.block_len = 64;
    out.flags = kParent;
    return out;
}

Cv iv_cv() {
    return {kIv[0], kIv[1], kIv[2], kIv[3], kIv[4], kIv[5], kIv[6], kIv[7]};
}

} // namespace

Blake3::Blake3() {
    chunk_.cv = iv_cv();
}

void Blake3::update(const void* data, std::size_t size) {
    update(std::span(static_cast<const std::uint8_t*>(data), size));
}

// total_chunks counts the chunk being pushed and must not be 0, or the loop would not end. Between
// calls the stack holds one entry per one bit of the count. For total 4 (binary 100) it holds the
// subtree of chunks 0-1 and chunk 2: the new value joins chunk 2, then the pair joins 0-1, and one
// entry is left.
void Blake3::push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks) {
    // Each trailing zero bit of the chunk count closes one complete subtree.
    while ((total_chunks & 1) == 0) {
        cv = parent_output(cv_stack_.back(), cv).chaining_value();
        cv_stack_.pop_back();
        total_chunks >>= 1;
    }
    cv_stack_.push_back(cv);
}

void Blake3::update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A full chunk is closed only once more input arrives, because a last chunk must stay open
        // for finalize. At this point 15 blocks are compressed and the 16th is still in the
        // buffer: 15 * 64 + 64 = 1024.
        if (chunk_.len() == kChunkLen) {
            Output out{};
            out.input_cv = chunk_.cv;
            words_from_bytes(chunk_.block.data(), out.block, 16);
            out.counter = chunk_.counter;
            out.block_len = chunk_.block_len;
            out.flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
            const std::uint64_t total = chunk_.counter + 1;
            push_chunk_cv(out.chaining_value(), total);
            chunk_ = ChunkState{};
            // A new chunk starts from the IV again, not from the previous chunk's value; the
            // counter carries its index.
            chunk_.cv = iv_cv();
            chunk_.counter = total;
        }
        // Not reached with a full chunk, since the branch above has emptied the buffer. For 65
        // bytes the first 64 are compressed here with the start flag and one byte stays for
        // finalize.
        if (chunk_.block_len == 64) {
            std::uint32_t words[16];
            words_from_bytes(chunk_.block.data(), words, 16);
            auto out = compress(chunk_.cv, words, chunk_.counter, 64,
                                chunk_.blocks_compressed == 0 ? kChunkStart : 0);
            std::memcpy(chunk_.cv.data(), out.data(), 32);
            ++chunk_.blocks_compressed;
            // Finalize reads the whole 64-byte buffer, so bytes behind a short last block must be
            // zero.
            chunk_.block.fill(0);
            chunk_.block_len = 0;
        }
        // Fill the block, but never compress the last block of a chunk here: it needs CHUNK_END.
        const std::size_t take = std::min<std::size_t>(64 - chunk_.block_len, bytes.size());
        std::memcpy(chunk_.block.data() + chunk_.block_len, bytes.data(), take);
        chunk_.block_len = std::uint8_t(chunk_.block_len + take);
        bytes = bytes.subspan(take);
    }
}

std::array<std::uint8_t, 32> Blake3::finalize() const {
    Output out{};
    out.input_cv = chunk_.cv;
    words_from_bytes(chunk_.block.data(), out.block, 16);
    out.counter = chunk_.counter;
    out.block_len = chunk_.block_len;
    out.flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
    // The top of the stack is the latest and smallest subtree, so it is joined first, as the left
    // child. With three chunks the stack holds the pair 0-1, and the open third chunk becomes its
    // right sibling. With up to 1024 bytes the stack is empty and the chunk itself is the root.
    for (auto it = cv_stack_.rbegin(); it != cv_stack_.rend(); ++it)
        out = parent_output(*it, out.chaining_value());
    auto words = compress(out.input_cv, out.block, 0, out.block_len, out.flags | kRoot);
    std::array<std::uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = std::uint8_t(words[i] >> (8 * b));
    return digest;
}

std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> bytes) {
    Blake3 hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // The high half goes first, so 0x0a gives "0a" and each byte takes exactly two digits.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace crypto
