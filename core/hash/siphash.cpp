// SipHash-1-3 over a byte stream, written from the published algorithm.
#include "core/hash/siphash.hpp"

#include <array>
#include <cstring>

namespace hash {
namespace {

// Hashes a head and a body as one message: load_le turns bytes into 64-bit words, SipState mixes
// each word into four running values, and sip13 closes with the length and folds the state into
// the digest. Both public functions go through sip13 and differ in the head, which is either empty
// or eight length bytes. The order of additions, rotations and words is part of the digest, so any
// change to it also changes the names built from it.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    SipState(std::uint64_t k0, std::uint64_t k1)
        : v0(k0 ^ 0x736f6d6570736575ULL), v1(k1 ^ 0x646f72616e646f6dULL),
          v2(k0 ^ 0x6c7967656e657261ULL), v3(k1 ^ 0x7465646279746573ULL) {}

    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }

    void word(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t out = 0;
    // The byte is widened before the shift because a promoted int cannot be shifted by 32 or more.
    // n must not exceed 8.
    for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{p[i]} << (8 * i);
    return out;
}

/// Feeds the concatenation of `head` and `body` as one message.
std::uint64_t sip13(std::string_view head, std::string_view body, std::uint64_t k0,
                    std::uint64_t k1) {
    SipState s(k0, k1);
    const std::uint64_t total = head.size() + body.size();
    std::array<unsigned char, 8> pending{};
    std::size_t filled = 0;
    auto feed = [&](std::string_view part) {
        const auto* p = reinterpret_cast<const unsigned char*>(part.data());
        std::size_t n = part.size();
        while (filled != 0 && n != 0) {
            pending[filled++] = *p++;
            --n;
            if (filled == 8) {
                s.word(load_le(pending.data(), 8));
                filled = 0;
            }
        }
        for (; n >= 8; p += 8, n -= 8) s.word(load_le(p, 8));
        std::memcpy(pending.data(), p, n);
        filled = n;
    };
    feed(head);
    feed(body);
    // At most seven bytes are pending, so the top byte is free for the total length modulo 256.
    // For "abc" with its length prefix the total is 11 and this word is 0x0b00000000636261.
    s.word(load_le(pending.data(), filled) | (total << 56));
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    return sip13({}, bytes, k0, k1);
}

std::uint64_t siphash13_length_prefixed(std::string_view bytes) {
    std::array<char, 8> prefix{};
    const std::uint64_t n = bytes.size();
    for (std::size_t i = 0; i < 8; ++i) prefix[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return sip13({prefix.data(), prefix.size()}, bytes, 0, 0);
}

} // namespace hash
