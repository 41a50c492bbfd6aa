// The shared TIFF directory walk: integer values of every integer type in both byte orders,
// and a walk that reads each directory once, depth first, within its cap.
#include "core/tiff_ifd/tiff_ifd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

TEST(TiffIfd, IntegerValuesOfEveryIntegerType) {
    struct Case {
        std::uint16_t type;
        std::vector<std::uint8_t> little; // the value as a little-endian writer stores it
        std::optional<std::int64_t> want;
    };
    static const Case cases[] = {
        {1, {0xFE}, 254},
        {6, {0xFE}, -2},
        {7, {0x07}, 7},
        {3, {0x34, 0x12}, 0x1234},
        {8, {0xFE, 0xFF}, -2},
        {4, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {13, {0x00, 0x00, 0x00, 0x80}, 0x80000000ll},
        {9, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {16, {1, 0, 0, 0, 2, 0, 0, 0}, 0x0000000200000001ll},
        {18, {0x10, 0, 0, 0, 0, 0, 0, 0}, 16},
        {17, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -2},
        {16, {0, 0, 0, 0, 0, 0, 0, 0x80}, std::nullopt}, // beyond the signed range
        {5, {1, 0, 0, 0, 2, 0, 0, 0}, std::nullopt},     // RATIONAL is no integer
        {2, {'a'}, std::nullopt},
        {99, {1, 2, 3, 4}, std::nullopt},
        {4, {1, 2}, std::nullopt}, // too short for one value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tiff_ifd::integer_value(c.little, c.type, 0, true), c.want) << c.type;
        const std::size_t ts = tiff_ifd::type_size(c.type);
        std::vector<std::uint8_t> big = c.little;
        // Each value reversed within its own width gives the big-endian form.
        for (std::size_t at = 0; ts > 1 && at + ts <= big.size(); at += ts)
            std::reverse(big.begin() + long(at), big.begin() + long(at + ts));
        EXPECT_EQ(tiff_ifd::integer_value(big, c.type, 0, false), c.want) << c.type;
    }
}

TEST(TiffIfd, EntriesKeepShortValuesInlineAndPointAtLongOnes) {
    // Little-endian directory at 8: one SHORT (inline), one IFD8 (eight bytes, out of line).
    std::vector<std::uint8_t> b(8, 0);
    auto put = [&](std::initializer_list<std::uint8_t> v) { b.insert(b.end(), v); };
    put({2, 0});
    put({0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0});
    put({0x4A, 0x01, 18, 0, 1, 0, 0, 0, 38, 0, 0, 0});
    put({0x99, 0, 0, 0});
    put({0x40, 0, 0, 0, 0, 0, 0, 0});
    const auto first = tiff_ifd::entry_at(b, 8, 0, true);
    EXPECT_EQ(first.tag, 0x0112);
    EXPECT_EQ(first.size, 2u);
    EXPECT_EQ(first.value_offset, 8u + 2 + 8);
    const auto second = tiff_ifd::entry_at(b, 8, 1, true);
    EXPECT_EQ(second.type, 18);
    EXPECT_EQ(second.size, 8u);
    EXPECT_EQ(second.value_offset, 38u);
    EXPECT_EQ(tiff_ifd::integer_value(std::span(b).subspan(38, 8), 18, 0, true), 0x40);
    EXPECT_EQ(tiff_ifd::next_directory(b, 8, 2, true), 0x99u);
    EXPECT_EQ(tiff_ifd::directory_size(2), 30u);
}

TEST(TiffIfd, WalkReadsEachDirectoryOnceDepthFirstWithinItsCap) {
    // 1 -> {2, 3}; 2 -> {4, 1}; 4 -> {2}; 3 -> {}
    const std::vector<std::vector<std::uint64_t>> links = {{}, {2, 3}, {4, 1}, {}, {2}};
    std::vector<std::uint64_t> order;
    tiff_ifd::walk(1, 16, [&](std::uint64_t at, std::vector<std::uint64_t>& children) {
        order.push_back(at);
        children = links[at];
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 4, 3}));

    order.clear();
    tiff_ifd::walk(1, 2, [&](std::uint64_t at, std::vector<std::uint64_t>& children) {
        order.push_back(at);
        children = links[at];
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2}));

    order.clear();
    tiff_ifd::walk(1, 16, [&](std::uint64_t at, std::vector<std::uint64_t>& children) {
        order.push_back(at);
        children = links[at];
        return at != 2; // a reader that fails stops the walk
    });
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2}));
}

} // namespace
