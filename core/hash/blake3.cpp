// BLAKE3 (hash mode only): chunk chaining values merged on a stack; the compression function
// four words at a time where the processor has SSE2, portable otherwise.
#include "core/hash/blake3.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hash {
namespace {

// Hashes input as a tree: 1024-byte chunks are compressed block by block into chaining values,
// which are then joined in pairs up to one root. Blake3::update buffers input in chunk_ and hands
// finished chunks to add_chunk_cv, whose stack holds the roots of completed subtrees from left to
// right. The newest chunk stays open until more input arrives, because only finalize can know that
// a node is the last and give it the root flag. The SSE2 and portable paths must yield identical
// words.
constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Separate bits, so they combine: the only block of a one-block chunk carries 1 | 2 = 3, and 11 if
// that chunk is also the root.
constexpr std::uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr std::size_t kChunkLen = 1024;
// Position i of the next round's message takes word kMsgPerm[i] of the current one, so word 2
// moves to position 0.
constexpr std::size_t kMsgPerm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers use 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Mixes two message words into four state words. Each line uses the result of the one before, so
// the order is fixed; the additions are meant to wrap modulo 2^32.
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

#if defined(__SSE2__)
// SSE2 has no rotate instruction, so two shifts are combined. The right shift has to be the
// logical one, or sign bits would leak into the result.
inline __m128i rotr4(__m128i x, int n) {
    return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

inline __m128i words(const std::uint32_t *m, int a, int b, int c, int d) {
    return _mm_setr_epi32(int(m[a]), int(m[b]), int(m[c]), int(m[d]));
}

// `g` on four columns (or, turned, four diagonals) at once.
inline void g4(__m128i &a, __m128i &b, __m128i &c, __m128i &d, __m128i mx, __m128i my) {
    a = _mm_add_epi32(_mm_add_epi32(a, b), mx);
    d = rotr4(_mm_xor_si128(d, a), 16);
    c = _mm_add_epi32(c, d);
    b = rotr4(_mm_xor_si128(b, c), 12);
    a = _mm_add_epi32(_mm_add_epi32(a, b), my);
    d = rotr4(_mm_xor_si128(d, a), 8);
    c = _mm_add_epi32(c, d);
    b = rotr4(_mm_xor_si128(b, c), 7);
}
#endif

// Mixes one block into the chaining value and returns all 16 output words; callers keep the first
// eight. All 64 bytes of the block are read whatever block_len says, so a short block must be
// padded with zeros.
std::array<std::uint32_t, 16> compress(const std::array<std::uint32_t, 8> &cv,
                                       const std::uint8_t block[64], std::uint64_t counter,
                                       std::uint32_t block_len, std::uint32_t flags) {
    std::uint32_t m[16];
    // Words are assembled byte by byte as little-endian, whatever the host's order: bytes 01 02 03
    // 04 become 0x04030201.
    for (int i = 0; i < 16; ++i) {
        m[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    }
#if defined(__SSE2__)
    // The state as four rows of four words: the column step works on whole rows, the diagonal
    // step on rows turned so that each diagonal lines up in one lane.
    __m128i row0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cv.data()));
    __m128i row1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cv.data() + 4));
    __m128i row2 = _mm_setr_epi32(int(kIv[0]), int(kIv[1]), int(kIv[2]), int(kIv[3]));
    __m128i row3 = _mm_setr_epi32(int(std::uint32_t(counter)), int(std::uint32_t(counter >> 32)),
                                  int(block_len), int(flags));
    for (int round = 0; round < 7; ++round) {
        // Lane 0 receives m[0] and m[1], lane 1 m[2] and m[3], and so on, the same pairs as in the
        // portable column calls.
        g4(row0, row1, row2, row3, words(m, 0, 2, 4, 6), words(m, 1, 3, 5, 7));
        // With state words numbered 0 to 15, row1 becomes 5 6 7 4, row2 10 11 8 9 and row3 15 12
        // 13 14. Lane 0 then holds 0, 5, 10, 15, the first diagonal.
        row1 = _mm_shuffle_epi32(row1, 0x39);
        row2 = _mm_shuffle_epi32(row2, 0x4E);
        row3 = _mm_shuffle_epi32(row3, 0x93);
        g4(row0, row1, row2, row3, words(m, 8, 10, 12, 14), words(m, 9, 11, 13, 15));
        // Turns the rows back, since the next column step and the final output expect every word
        // in its own column.
        row1 = _mm_shuffle_epi32(row1, 0x93);
        row2 = _mm_shuffle_epi32(row2, 0x4E);
        row3 = _mm_shuffle_epi32(row3, 0x39);
        // A separate array is needed: permuting in place would read words that were already
        // overwritten.
        std::uint32_t permuted[16];
        for (int i = 0; i < 16; ++i)
            permuted[i] = m[kMsgPerm[i]];
        std::memcpy(m, permuted, sizeof m);
    }
    std::array<std::uint32_t, 16> out;
    auto *o = reinterpret_cast<__m128i *>(out.data());
    // The first eight output words are the lower half of the state XORed with the upper half; the
    // last eight are the upper half XORed with the incoming chaining value.
    _mm_storeu_si128(o, _mm_xor_si128(row0, row2));
    _mm_storeu_si128(o + 1, _mm_xor_si128(row1, row3));
    _mm_storeu_si128(o + 2, _mm_xor_si128(
                                row2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(cv.data()))));
    _mm_storeu_si128(o + 3, _mm_xor_si128(row3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                    cv.data() + 4))));
    return out;
#else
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
        // Four columns first, then four diagonals. Within each group the calls touch disjoint
        // words, which is what lets the SSE2 branch run them side by side.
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
#endif
}

std::array<std::uint32_t, 8> first8(const std::array<std::uint32_t, 16> &w) {
    std::array<std::uint32_t, 8> r;
    std::memcpy(r.data(), w.data(), 32);
    return r;
}

// The left child's 32 bytes come first, so swapping the arguments changes the hash. A parent node
// starts from kIv with counter 0 and a full block, whatever its position in the tree.
std::array<std::uint32_t, 8> parent_cv(const std::array<std::uint32_t, 8> &left,
                                       const std::array<std::uint32_t, 8> &right,
                                       std::uint32_t extra_flags) {
    std::uint8_t block[64];
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) {
            // Little-endian again, matching the way compress reads the block back into words.
            block[4 * i + b] = std::uint8_t(left[i] >> (8 * b));
            block[32 + 4 * i + b] = std::uint8_t(right[i] >> (8 * b));
        }
    }
    return first8(compress(kIv, block, 0, 64, kParent | extra_flags));
}

#if defined(__SSE2__)
// Four whole chunks at once, one per lane: the 16 words of the state each a vector of the four
// chunks' words, their blocks' words turned the same way. The chaining values of the chunks
// `counter` to `counter + 3` (none of them the root).
std::array<std::array<std::uint32_t, 8>, 4> four_chunks(const std::uint8_t *data,
                                                        std::uint64_t counter) {
    // h[i] holds word i of the chaining value for all four chunks, one per lane. The caller must
    // supply 4 * kChunkLen readable bytes.
    __m128i h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = _mm_set1_epi32(int(kIv[i]));
    const __m128i lo = _mm_setr_epi32(int(std::uint32_t(counter)), int(std::uint32_t(counter + 1)),
                                      int(std::uint32_t(counter + 2)),
                                      int(std::uint32_t(counter + 3)));
    // The high half is taken after the addition so that a carry reaches it: from counter
    // 0xFFFFFFFE the low lanes are FFFFFFFE, FFFFFFFF, 0, 1 and the high lanes 0, 0, 1, 1.
    const __m128i hi = _mm_setr_epi32(
        int(std::uint32_t(counter >> 32)), int(std::uint32_t((counter + 1) >> 32)),
        int(std::uint32_t((counter + 2) >> 32)), int(std::uint32_t((counter + 3) >> 32)));
    // Blocks of one chunk depend on each other through h, so they run in sequence; the parallelism
    // is across the chunks.
    for (std::size_t block = 0; block < kChunkLen / 64; ++block) {
        __m128i m[16];
        // Loads 16 bytes of the current block from each chunk and transposes them, so that m[n]
        // ends up with word n of all four chunks.
        for (int k = 0; k < 4; ++k) {
            __m128i lane[4];
            for (int j = 0; j < 4; ++j)
                lane[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                    data + std::size_t(j) * kChunkLen + block * 64 + std::size_t(k) * 16));
            // With a to d for the chunks, t0 is a0 b0 a1 b1 and t1 is c0 d0 c1 d1; joining their
            // low halves gives a0 b0 c0 d0.
            const __m128i t0 = _mm_unpacklo_epi32(lane[0], lane[1]);
            const __m128i t1 = _mm_unpacklo_epi32(lane[2], lane[3]);
            const __m128i t2 = _mm_unpackhi_epi32(lane[0], lane[1]);
            const __m128i t3 = _mm_unpackhi_epi32(lane[2], lane[3]);
            m[4 * k] = _mm_unpacklo_epi64(t0, t1);
            m[4 * k + 1] = _mm_unpackhi_epi64(t0, t1);
            m[4 * k + 2] = _mm_unpacklo_epi64(t2, t3);
            m[4 * k + 3] = _mm_unpackhi_epi64(t2, t3);
        }
        // Block 0 gets the start flag, block 15 the end flag, those between none.
        const std::uint32_t flags = (block == 0 ? kChunkStart : 0) |
                                    (block + 1 == kChunkLen / 64 ? kChunkEnd : 0);
        __m128i v[16] = {h[0],
                         h[1],
                         h[2],
                         h[3],
                         h[4],
                         h[5],
                         h[6],
                         h[7],
                         _mm_set1_epi32(int(kIv[0])),
                         _mm_set1_epi32(int(kIv[1])),
                         _mm_set1_epi32(int(kIv[2])),
                         _mm_set1_epi32(int(kIv[3])),
                         lo,
                         hi,
                         _mm_set1_epi32(64),
                         _mm_set1_epi32(int(flags))};
        for (int round = 0; round < 7; ++round) {
            // No lane turning is needed here: each state word has its own vector, so a diagonal is
            // just a different choice of indices.
            g4(v[0], v[4], v[8], v[12], m[0], m[1]);
            g4(v[1], v[5], v[9], v[13], m[2], m[3]);
            g4(v[2], v[6], v[10], v[14], m[4], m[5]);
            g4(v[3], v[7], v[11], v[15], m[6], m[7]);
            g4(v[0], v[5], v[10], v[15], m[8], m[9]);
            g4(v[1], v[6], v[11], v[12], m[10], m[11]);
            g4(v[2], v[7], v[8], v[13], m[12], m[13]);
            g4(v[3], v[4], v[9], v[14], m[14], m[15]);
            __m128i permuted[16];
            for (int i = 0; i < 16; ++i)
                permuted[i] = m[kMsgPerm[i]];
            std::memcpy(m, permuted, sizeof m);
        }
        // Only the eight chaining words are computed, as these chunks are never the root.
        for (int i = 0; i < 8; ++i)
            h[i] = _mm_xor_si128(v[i], v[i + 8]);
    }
    // The aligned store below requires 16-byte alignment. words[i][j] is word i of chunk j, hence
    // the swapped indices when copying out.
    alignas(16) std::uint32_t words[8][4];
    for (int i = 0; i < 8; ++i)
        _mm_store_si128(reinterpret_cast<__m128i *>(words[i]), h[i]);
    std::array<std::array<std::uint32_t, 8>, 4> cvs;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 8; ++i)
            cvs[std::size_t(j)][std::size_t(i)] = words[i][j];
    return cvs;
}
#endif

} // namespace

Blake3::Blake3() {
    // Needed before any input, because Chunk gives cv no initial value of its own.
    start_chunk(0);
}

void Blake3::start_chunk(std::uint64_t counter) {
    // Resets the buffered block and both counts as well. The counter arrives by value, so callers
    // may compute it from chunk_.counter.
    chunk_ = Chunk{};
    chunk_.cv = kIv;
    chunk_.counter = counter;
}

// total_chunks includes the chunk being added and must not be 0, or the loop would not end. For
// the fourth chunk, 4 = 100 in binary, so it merges twice: with chunk 2, then with the pair 0-1.
// The stack afterwards has one entry per set bit of the count.
void Blake3::add_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks) {
    // Merge completed subtrees: one merge per trailing zero bit of the chunk count.
    while ((total_chunks & 1) == 0) {
        // The top of the stack is the left sibling because it covers earlier input. No root flag
        // is passed, since update adds a chunk only while more input follows.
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
#if defined(__SSE2__)
        // At a chunk boundary with more than four chunks still to come: those four at once (the
        // input's last chunk always stays in `chunk_` for `finalize`).
        if (chunk_bytes == 0 && data.size() - pos > 4 * kChunkLen) {
            // The strict comparison matters: with 4097 bytes left four chunks go and one byte
            // stays, while with exactly 4096 the chunks are taken singly so that the last remains
            // open.
            const auto cvs = four_chunks(data.data() + pos, chunk_.counter);
            // Added in input order, each with the chunk count as it stands after that chunk.
            for (std::uint64_t j = 0; j < 4; ++j)
                add_chunk_cv(cvs[j], chunk_.counter + j + 1);
            start_chunk(chunk_.counter + 4);
            pos += 4 * kChunkLen;
            continue;
        }
#endif
        // Must come before the full-block test: a full chunk also has a full block (15 * 64 + 64 =
        // 1024), and that block needs the end flag.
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
        // A full block is compressed only once another byte is waiting, as it might otherwise be
        // the chunk's last and need kChunkEnd.
        if (chunk_.block_len == 64) {
            std::uint32_t flags = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
            chunk_.cv = first8(compress(chunk_.cv, chunk_.block.data(), chunk_.counter, 64, flags));
            ++chunk_.blocks_compressed;
            chunk_.block_len = 0;
            // Clears old bytes so that a short final block is padded with zeros.
            chunk_.block.fill(0);
        }
        // At least 1, because a full buffer was emptied above and input remains, so the loop
        // advances.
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
    // Works on copies of the open chunk and only reads the stack, so more input can follow. Empty
    // input is one block of length 0 with start, end and root flags.
    std::uint32_t flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
    std::array<std::uint32_t, 8> in_cv = chunk_.cv;
    std::array<std::uint8_t, 64> block = chunk_.block;
    std::uint64_t counter = chunk_.counter;
    std::uint32_t block_len = chunk_.block_len;
    // Walk up the stack; the last compression carries the root flag.
    std::size_t remaining = stack_.size();
    // Each pass compresses the current node without the root flag and places the result to the
    // right of the newest stack entry, forming the next parent block. For 2500 bytes the stack
    // holds one entry (chunks 0 and 1) and chunk_ the last 452 bytes, so there is one pass.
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
    // Compresses whatever node is left: the single chunk if the stack was empty, otherwise the
    // topmost parent.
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
    // The high half of a byte comes first: 0xAF becomes "af".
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
