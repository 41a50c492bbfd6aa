// SipHash-1-3 against reference digests computed by an independent implementation.
#include "core/hash/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares two forms of the hash, plain and length-prefixed, with fixed 64-bit digests for short
// text and for generated bytes. The generated input starts with a NUL byte, so it also needs the
// length to come from the string's size and not from a terminator.
std::string counting_bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
    return out;
}

TEST(SipHash13, MatchesReferenceVectors) {
    struct Case {
        std::string bytes;
        std::uint64_t plain;
        std::uint64_t prefixed;
    };
    const Case cases[] = {
        {"a", 0x407448d2b89b1813ULL, 0xbeb9a6bbf61b58b4ULL},
        {"wrenlo preview", 0x79e6b1ecc2facf09ULL, 0x20b2f7372eaf3016ULL},
        {counting_bytes(64), 0x75e05fd5bbc870c6ULL, 0x47ee413eb5b62e62ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hash::siphash13(c.bytes), c.plain) << c.bytes.size();
        EXPECT_EQ(hash::siphash13_length_prefixed(c.bytes), c.prefixed) << c.bytes.size();
    }
    // With the prefix even an empty text has its length to hash.
    EXPECT_EQ(hash::siphash13_length_prefixed(""), 0xbd60acb658c79e45ULL);
}

} // namespace
