// BLAKE3 against the published test vectors (input bytes i % 251) across chunk boundaries.
#include "core/hash/blake3.hpp"

#include <gtest/gtest.h>

namespace {

// Each listed length is hashed twice, once in a single call and once through a streaming hasher,
// and both digests must equal the same published value. A failure in only the second check
// therefore points at how the hasher carries bytes between updates rather than at the compression
// itself.
TEST(Blake3Vectors, PublishedVectors) {
    struct Case {
        std::size_t length;
        const char* digest;
    };
    // The lengths sit on and beside the 64-byte block and the 1024-byte chunk, where the last
    // block or chunk is full, one byte short or just begun: 63, 64, 65 and 1023, 1024, 1025.
    static const Case cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
        {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
        {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
        {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
        {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
        {5000, "ee78d92070de3df1c57c37002abf0a6b1a6589acdeef4d8ffac7cf3d9e8f2836"},
        {100000, "d93c23eedaf165a7e0be908ba86f1a7a520d568d2d13cde787c8580c5c72cc54"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> input(c.length);
        for (std::size_t i = 0; i < c.length; ++i)
            input[i] = std::uint8_t(i % 251);
        EXPECT_EQ(hash::to_hex(hash::blake3(input)), c.digest) << c.length;

        // Fed in uneven pieces, the digest is the same.
        hash::Blake3 hasher;
        // For length 0 this loop does not run, so finalize is also checked on a hasher that never
        // received an update.
        for (std::size_t at = 0; at < c.length;) {
            // The piece length depends on the offset and lies between 1 and 97: offsets 0, 1, 3, 7
            // give 1, 2, 4, 8, and offset 127 gives 31. The minimum keeps the last piece inside
            // the input.
            const std::size_t n = std::min<std::size_t>(c.length - at, 1 + at % 97);
            hasher.update(std::span<const std::uint8_t>(input.data() + at, n));
            at += n;
        }
        EXPECT_EQ(hash::to_hex(hasher.finalize()), c.digest) << c.length << " in pieces";
    }
}

} // namespace
