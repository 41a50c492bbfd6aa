// The crop resize against Pillow's own bicubic resize (the oracle script), and its table rules.
#include "core/pil_resize/pil_resize.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Converts each char to an unsigned byte, so a char of -1 becomes 255 and binary files compare
// correctly.
std::vector<std::uint8_t> bytes_of(const std::string &text) {
    return {text.begin(), text.end()};
}

TEST(PilResize, MatchesPillowByteForByte) {
    testing_support::TempDir dir;
    const auto script = testing_support::source_dir() / "core/tests/tools/pil_resize_oracle.py";
    auto out = testing_support::run_command(testing_support::python() + " " + script.string() +
                                            " " + dir.path().string());
    // A missing Python package fails the test here instead of skipping it, before the output is
    // parsed as JSON.
    ASSERT_EQ(out.exit_code, 0) << "the Pillow oracle needs python3-pil and python3-numpy";
    const auto cases = nlohmann::json::parse(out.out);
    // Guards against an empty case list, with which the loop below would pass without comparing
    // anything.
    ASSERT_GE(cases.size(), 5u);
    for (const auto &c : cases) {
        const auto source = bytes_of(testing_support::read_file(c["source"].get<std::string>()));
        const auto expected =
            bytes_of(testing_support::read_file(c["expected"].get<std::string>()));
        auto resized = pil_resize::resize_rgb_bicubic(source, c["sw"], c["sh"], c["tw"], c["th"]);
        ASSERT_TRUE(resized.has_value());
        EXPECT_TRUE(*resized == expected) << c.dump();
    }
}

TEST(PilResize, CoefficientWindows) {
    struct Case {
        std::uint32_t in, out;
        std::uint32_t ksize;
        std::uint32_t first0, count0;
    };
    // The expected sizes fit ksize = 2 x ceil(support) + 1, with support = 2 x max(scale, 1). For
    // 640 to 224 the scale is about 2.86 and the support about 5.71, giving 2 x 6 + 1 = 13.
    // Enlarging keeps the support at 2, hence 5.
    static const Case cases[] = {
        {4, 2, 9, 0, 4},     // scale 2, support 4
        {224, 224, 5, 0, 3}, // same size: window clipped at the left edge
        {1, 224, 5, 0, 1},   // upscale of one pixel
        {640, 224, 13, 0, 7},
    };
    for (const auto &c : cases) {
        const auto table = pil_resize::precompute(c.in, c.out);
        EXPECT_EQ(table.ksize, c.ksize) << c.in << "->" << c.out;
        ASSERT_EQ(table.windows.size(), c.out);
        EXPECT_EQ(table.windows[0].first, c.first0) << c.in << "->" << c.out;
        EXPECT_EQ(table.windows[0].count, c.count0) << c.in << "->" << c.out;
        // Each output pixel has ksize weight slots, even where its window is clipped and uses
        // fewer.
        EXPECT_EQ(table.weights.size(), std::size_t(c.out) * c.ksize);
    }
}

TEST(PilResize, SameSizeKeepsBytesAndWrongBufferFails) {
    std::vector<std::uint8_t> source(224 * 224 * 3);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = std::uint8_t((i * 7919) >> 3);
    auto same = pil_resize::resize_rgb_bicubic(source, 224, 224, 224, 224);
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(*same == source);

    // 100 bytes are offered where 224 x 224 x 3 = 150528 are needed. The size must be refused
    // before any pixel is read.
    auto wrong = pil_resize::resize_rgb_bicubic(std::span(source).first(100), 224, 224, 10, 10);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message, "tampon source de taille inattendue");
}

} // namespace
