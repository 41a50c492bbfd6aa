// The difference hash of a frame and the skip-or-analyse verdict.
#include "core/havrel_link/frame_verdict.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace frame_verdict_test {

using havrel_link::dhash;
using havrel_link::FrameVerdict;

// RGBA pixels whose grey level is `level(x)`.
std::vector<std::uint8_t> ramp(std::uint32_t w, std::uint32_t h, int (*level)(std::uint32_t)) {
    // The level depends on x alone, so the rows are identical and a hash difference can come only
    // from the horizontal direction.
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The cast keeps the low eight bits, so a level function must stay within 0 to 255;
            // over 18 columns the ramps below reach 170 going up and 80 going down.
            const auto v = static_cast<std::uint8_t>(level(x));
            out.insert(out.end(), {v, v, v, 255});
        }
    return out;
}

// A bit is set where brightness drops from left to right: equal or rising neighbours give 0, and a
// steady fall sets all 64. An image of one pixel or none has no differences and also gives 0.
TEST(HavrelFrameHash, DifferenceHash) {
    auto uniform = ramp(32, 16, [](std::uint32_t) { return 77; });
    EXPECT_EQ(dhash(uniform, 32, 16), 0u);
    const std::vector<std::uint8_t> one{200, 10, 30, 255};
    EXPECT_EQ(dhash(one, 1, 1), 0u);
    EXPECT_EQ(dhash({}, 0, 0), 0u);
    auto rising = ramp(18, 8, [](std::uint32_t x) { return int(x * 10); });
    EXPECT_EQ(dhash(rising, 18, 8), 0u);
    auto falling = ramp(18, 8, [](std::uint32_t x) { return int(250 - x * 10); });
    EXPECT_EQ(dhash(falling, 18, 8), ~std::uint64_t{0});
    // A short buffer: only its first row is read; the empty rows count as 0.
    auto short_buffer = falling;
    // One row is 18 pixels of 4 bytes. Its eight comparisons fill the lowest byte of the hash,
    // hence 0xFF, and the rows past the buffer's end add no bits.
    short_buffer.resize(18 * 4);
    EXPECT_EQ(dhash(short_buffer, 18, 8), 0xFFu);
}

TEST(HavrelFrameHash, Verdicts) {
    struct Case {
        bool known;
        std::optional<std::string_view> stored_sig;
        std::optional<std::string_view> new_sig;
        std::optional<std::uint64_t> stored_hash;
        std::uint64_t new_hash;
        bool force;
        FrameVerdict verdict;
    };
    // The first two rows fix the pixel limit: 0x3F differs from 0 in 6 bits and still counts as
    // the same picture, 0x7F differs in 7 and does not. An unknown frame or a forced run is
    // analysed even when everything matches. Equal signatures win over hashes that differ in all
    // 64 bits, but two empty signatures are no match, and a missing one leaves the decision to the
    // hash.
    static const Case cases[] = {
        {true, std::nullopt, std::nullopt, 0u, 0x3Fu, false, FrameVerdict::same_pixels},
        {true, std::nullopt, std::nullopt, 0u, 0x7Fu, false, FrameVerdict::analyse},
        {false, "s", "s", 0u, 0u, false, FrameVerdict::analyse},
        {true, "s", "s", 0u, 0u, true, FrameVerdict::analyse},
        {true, "s", "s", 0u, ~std::uint64_t{0}, false, FrameVerdict::same_render_sig},
        {true, "", "", std::nullopt, 0u, false, FrameVerdict::analyse},
        {true, "s", "t", std::nullopt, 0u, false, FrameVerdict::analyse},
        {true, "s", std::nullopt, 0u, 0u, false, FrameVerdict::same_pixels},
    };
    // The message prints the row's index, since the rows carry no name.
    for (const Case& c : cases)
        EXPECT_EQ(havrel_link::frame_verdict(c.known, c.stored_sig, c.new_sig, c.stored_hash,
                                             c.new_hash, c.force),
                  c.verdict)
            << &c - cases;
    EXPECT_EQ(havrel_link::frame_verdict_text(FrameVerdict::same_pixels), "same_pixels");
    EXPECT_EQ(havrel_link::frame_verdict_text(FrameVerdict::same_render_sig), "same_render_sig");
    EXPECT_EQ(havrel_link::frame_verdict_text(FrameVerdict::analyse), "analyse");
}

} // namespace frame_verdict_test
