// BLAKE3 against the reference vector and Debian's b3sum on generated inputs of awkward sizes.
#include "core/hash/blake3.hpp"

#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the hash in two ways: one-shot digests against a known digest and the b3sum program, and
// digests built up through update calls against the one-shot result. The inputs come from one
// repeating byte pattern, so a failing size can be reproduced from its length alone. The piecewise
// tests rely on the one-shot form being right, which the first two tests establish.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // 251 is prime and does not divide the 1024-byte chunk, so neighbouring chunks differ: chunk 0
    // starts with byte 0 and chunk 1 with byte 1024 % 251 = 20. Chunks hashed in the wrong order
    // would therefore change the digest.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char(i % 251);
    return s;
}

TEST(Blake3, EmptyInputMatchesReferenceVector) {
    EXPECT_EQ(hash::blake3_hex(std::string_view{}),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, MatchesB3sumAcrossChunkAndTreeBoundaries) {
    WRENLO_REQUIRE(testing_support::missing_tool("b3sum"));
    testing_support::TempDir dir;
    // 4096, 4097, 5120 and 16385: the four-chunks-at-once path ends where the last chunk starts.
    static const std::size_t sizes[] = {1,     63,    64,    65,    1023,  1024,         1025,
                                        2048,  2049,  3072,  4096,  4097,  5120,         8192,
                                        16385, 31744, 65536 * 2 + 7, 1'000'003};
    for (std::size_t n : sizes) {
        const std::string data = pattern(n);
        const auto file = dir / ("in-" + std::to_string(n));
        testing_support::write_file(file, data);
        const auto out = testing_support::run_command("b3sum --no-names '" + file.string() + "'");
        ASSERT_EQ(out.exit_code, 0);
        // b3sum ends its line with a newline, so one is added to the digest before comparing.
        EXPECT_EQ(hash::blake3_hex(data) + "\n", out.out) << "size " << n;
    }
}

TEST(Blake3, PiecewiseUpdatesEqualOneShot) {
    const std::string data = pattern(10'000);
    hash::Blake3 h;
    std::size_t pos = 0, step = 1;
    while (pos < data.size()) {
        // The last piece is cut to what remains, so the pieces cover the data exactly once.
        const std::size_t take = std::min(step, data.size() - pos);
        h.update(std::string_view(data).substr(pos, take));
        pos += take;
        // Steps run 1, 4, 13, 40, 121, 364, 1093, 1080 and so on; they stay within 1 to 1100, so
        // updates both fall short of a chunk and cross its boundary.
        step = step * 3 % 1100 + 1;
    }
    EXPECT_EQ(h.finalize_hex(), hash::blake3_hex(data));
}

TEST(Blake3, LargePiecesStartingOffAChunkBoundaryEqualOneShot) {
    // Pieces longer than four chunks, some starting inside a chunk, some on its boundary.
    const std::string data = pattern(40'000);
    // Each row must add up to 40,000, or the digest would cover less than the data. In the first
    // row the second piece starts at byte 3 and the third at 9003, both inside a chunk; in the
    // second row the second piece starts at 1024, exactly on a boundary.
    static const std::size_t pieces[][3] = {{3, 9000, 30997}, {1024, 4097, 34879}, {4096, 1, 35903}};
    for (const auto& p : pieces) {
        hash::Blake3 h;
        std::size_t pos = 0;
        for (std::size_t take : p) {
            h.update(std::string_view(data).substr(pos, take));
            pos += take;
        }
        EXPECT_EQ(h.finalize_hex(), hash::blake3_hex(data)) << p[0] << ", " << p[1];
    }
}

} // namespace
