// Calendar, grouping and text helpers of the home index.
#include "core/bursts/bursts.hpp"
#include "desktop/home/home_index/decode.hpp"
#include "desktop/home/home_index/home_index.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace helpers_test {
using namespace server::home_index;

TEST(HomeIndexHelpers, DayKeyAndDaysFromCivil) {
    // One millisecond before the epoch belongs to the previous day, so the division into days has
    // to round down; rounding towards zero would give 1970-01-01.
    EXPECT_EQ(day_key(-1), "1969-12-31");
    EXPECT_EQ(day_key(0), "1970-01-01");
    EXPECT_EQ(day_key(951'868'800'000), "2000-03-01");
    EXPECT_EQ(bursts::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(bursts::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(bursts::days_from_civil(1969, 12, 31), -1);
    // Goes from a date to days to milliseconds and back, in a leap century far before 1970.
    EXPECT_EQ(day_key(bursts::days_from_civil(1600, 2, 29) * 86'400'000), "1600-02-29");
}

TEST(HomeIndexHelpers, GroupOrderSortsByPhotoThenId) {
    // Three detections lie on photos 1, 0 and 1. Photo p owns the slice of order from starts[p] up
    // to starts[p + 1]: photo 1 has positions 1 and 2, holding index 2 (id 3) before index 0 (id
    // 9). The closing entry is why no photos still give {0}.
    GroupOrder g = group_order({1, 0, 1}, {9, 5, 3}, 2);
    EXPECT_EQ(g.starts, (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(g.order, (std::vector<std::uint32_t>{1, 2, 0}));
    GroupOrder none = group_order({}, {}, 0);
    EXPECT_EQ(none.starts, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(none.order.empty());
}

TEST(HomeIndexHelpers, IsoTexts) {
    struct Case {
        const char* text;
        double expected; // NaN: none
    };
    // The first number in the text wins, whatever stands before it, so an aperture ahead of the
    // ISO value gives 2.8. Zero counts as no value.
    static const Case cases[] = {
        {"ISO 400", 400}, {"400", 400},           {"", NAN},        {"ISO", NAN}, {"0", NAN},
        {"1.2.3", NAN},   {"f/2.8 ISO 400", 2.8}, {"12800", 12800},
    };
    for (const Case& c : cases) {
        const double got = parse_iso(c.text);
        // NaN never equals itself, so the cases without a value need their own check.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.text;
        else
            EXPECT_DOUBLE_EQ(got, c.expected) << c.text;
    }
}

TEST(HomeIndexHelpers, InternerIdsInFirstSeenOrder) {
    Strs s;
    EXPECT_FALSE(s.id("a"));
    EXPECT_EQ(s.intern_str("a"), 0u);
    EXPECT_EQ(s.intern_str("b"), 1u);
    EXPECT_EQ(s.intern_str("a"), 0u);
    EXPECT_EQ(s.intern_str(""), 2u);
    EXPECT_EQ(s.intern(std::nullopt), NO_STR);
    // Looking up an unknown text does not add it, so the size stays at 3; the missing value
    // interned above took no id either.
    EXPECT_FALSE(s.id("c"));
    EXPECT_EQ(s.size(), 3u);
}

TEST(HomeIndexHelpers, EmptyIndexHasNoOffsets) {
    HomeIndex ix = HomeIndex::empty(3);
    EXPECT_TRUE(ix.lr_id_ends.empty());
    EXPECT_TRUE(ix.det_start.empty());
    EXPECT_EQ(ix.gen, 3u);
}

} // namespace helpers_test
