// The period parameters "from" and "to" on every route that takes them: a text that is not a day
// or a month of the calendar is no filter (the answer of the same request without it), never a
// failed query.
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace period_bounds_test {
namespace {

using detections_tests::Store;
using testing_support::add_detection;
using testing_support::add_photo;

void fill(db::Connection& conn) {
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const auto a = add_photo(conn, {{"lr_id", "a1"},
                                    {"catalog", "Main"},
                                    {"lens", "Zoom"},
                                    {"captured_at", "2024-05-01 08:00:00"}});
    add_detection(conn, a, {{"candidates", tit}, {"animal_class", "bird"}, {"rtdetr_confidence", 0.9}});
    const auto b = add_photo(conn, {{"lr_id", "b2"},
                                    {"catalog", "Main"},
                                    {"lens", "Zoom"},
                                    {"captured_at", "2024-06-02 08:00:00"}});
    add_detection(conn, b, {{"candidates", tit}, {"animal_class", "bird"}, {"rtdetr_confidence", 0.9}});
}

const char* const kRoutes[] = {
    "/browse-shots",   "/iucn/summary", "/families/summary", "/species-cards",
    "/gear/rows",      "/gear/summary", "/tree",             "/filter/options",
    "/image-ids",      "/detections",
};

// Query texts (already URL-encoded) and the same bounds as POST members.
struct Bad {
    const char* query;
    const char* body;
};
const Bad kBad[] = {
    {"from=2024-13-45", R"({"from":"2024-13-45"})"},
    {"to=2024-02-30", R"({"to":"2024-02-30"})"},
    {"from=x", R"({"from":"x"})"},
    {"from=2024-13", R"({"from":"2024-13"})"},
    {"to=2023-02-29", R"({"to":"2023-02-29"})"},
    {"from=2024-5-1&to=20240601", R"({"from":"2024-5-1","to":"20240601"})"},
    {"from=%27%3B--", R"({"from":"';--"})"},
};

TEST(PeriodBoundsRoutes, AMalformedDateIsNoFilterOnEveryRoute) {
    Store store(fill);
    for (const char* route : kRoutes) {
        const auto plain = store.get(route);
        ASSERT_EQ(plain.status, 200) << route << " " << plain.body;
        for (const Bad& bad : kBad) {
            SCOPED_TRACE(std::string(route) + "?" + bad.query);
            const auto res = store.get(std::string(route) + "?" + bad.query);
            EXPECT_EQ(res.status, 200) << res.body;
            EXPECT_EQ(res.body, plain.body);
        }
    }
    const auto plain = store.post("/browse-shots", "{}");
    ASSERT_EQ(plain.status, 200) << plain.body;
    for (const Bad& bad : kBad) {
        SCOPED_TRACE(bad.body);
        const auto res = store.post("/browse-shots", bad.body);
        EXPECT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.body, plain.body);
    }
}

// A day, a month and a day with blanks around it still filter.
TEST(PeriodBoundsRoutes, DaysAndMonthsOfTheCalendarStillFilter) {
    Store store(fill);
    struct Case {
        const char* query;
        int count;
    };
    const Case cases[] = {
        {"from=2024-06-02", 1}, {"to=2024-05", 1},     {"from=%202024-05-02%20", 1},
        {"from=2024-05", 2},    {"from=2024-07-01", 0}, {"to=2024-02-29", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto res = store.get(std::string("/browse-shots?") + c.query);
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(nlohmann::json::parse(res.body)["count"], c.count);
    }
}

} // namespace
} // namespace period_bounds_test
