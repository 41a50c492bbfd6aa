// Trip dates: which dates exist, their ISO text and its reading; the haversine distance.
#include "core/trips/haversine.hpp"
#include "core/trips/ymd.hpp"

#include <gtest/gtest.h>

namespace ymd_test {

TEST(TripsYmd, MakeAndIsoText) {
    struct Case {
        std::int32_t year;
        std::uint32_t month, day;
        const char* iso; // nullptr: no date
    };
    // Years run from 1900 to 2100, both included, so the cases sit on either side of each limit.
    // 2000 is a leap year because 400 divides it; 2100 is not, although 4 divides it.
    const Case cases[] = {
        {2025, 12, 3, "2025-12-03"}, {1950, 3, 1, "1950-03-01"},   {2000, 2, 29, "2000-02-29"},
        {2024, 2, 29, "2024-02-29"}, {2100, 2, 29, nullptr},       {2023, 2, 29, nullptr},
        {1899, 12, 31, nullptr},     {2101, 1, 1, nullptr},        {2025, 13, 1, nullptr},
        {2025, 0, 1, nullptr},       {2025, 4, 31, nullptr},       {2025, 4, 0, nullptr},
        {1900, 1, 1, "1900-01-01"},  {2100, 12, 31, "2100-12-31"},
    };
    for (const Case& c : cases) {
        auto date = trips::Ymd::make(c.year, c.month, c.day);
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        // Presence is compared first, so one table serves valid and refused dates and the text is
        // read only from a date that exists.
        ASSERT_EQ(date.has_value(), c.iso != nullptr);
        if (date) {
            EXPECT_EQ(date->iso(), c.iso);
        }
    }
}

TEST(TripsYmd, ParseIso) {
    struct Case {
        const char* text;
        const char* iso; // nullptr: no date
    };
    // A missing leading zero is accepted and restored by iso(): "2025-12-3" gives "2025-12-03".
    // Text after the day is refused, even a valid time.
    const Case cases[] = {
        {"2025-12-03", "2025-12-03"},  {"  2025-12-3 ", "2025-12-03"},
        {"2025-12- 3", "2025-12-03"}, // the day piece is trimmed
        {"2025-12-03T10:00", nullptr}, {"03/12/2025", nullptr},
        {"2025-12", nullptr},          {"2025-02-30", nullptr},
        {"2025-1x-03", nullptr},       {"", nullptr},
    };
    for (const Case& c : cases) {
        auto date = trips::Ymd::parse_iso(c.text);
        SCOPED_TRACE(c.text);
        ASSERT_EQ(date.has_value(), c.iso != nullptr);
        if (date) {
            EXPECT_EQ(date->iso(), c.iso);
        }
    }
    // The month decides before the day, so 31 January comes before 1 February despite its larger
    // day number.
    EXPECT_LT(*trips::Ymd::make(2025, 1, 31), *trips::Ymd::make(2025, 2, 1));
}

// The diameter is 12742.0176 km, so a quarter of the circumference is diameter * pi / 4, about
// 10007.56 km. The tolerance of 1e-6 km fixes that constant.
TEST(TripsHaversine, UsesTheTripEarthDiameter) {
    EXPECT_DOUBLE_EQ(trips::haversine_km(10, 20, 10, 20), 0.0);
    // A quarter of a great circle along the equator.
    EXPECT_NEAR(trips::haversine_km(0, 0, 0, 90), 12742.0176 * 3.14159265358979 / 4, 1e-6);
    EXPECT_NEAR(trips::haversine_km(48.8566, 2.3522, 51.5074, -0.1278), 343.5, 1.0);
}

} // namespace ymd_test
