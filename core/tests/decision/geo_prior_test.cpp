// The pure half of the geographic prior: usable places, rings, neighbourhoods, reweighting,
// the constrained order and the domestic test.
#include "core/geo_prior/domestic.hpp"
#include "core/geo_prior/place.hpp"
#include "core/geo_prior/range_status.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using geo_prior::Place;
using geo_prior::RangeStatus;

TEST(GeoPriorPlace, UsablePositions) {
    struct Case {
        std::optional<double> lat, lon;
        bool usable;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both limits are inclusive, so 90, 180 is usable and 90.000001 is not. A point is refused
    // when both coordinates are almost 0: 0.0000005, 0 fails, while 0, 0.0000011 passes because
    // one coordinate is far enough from zero. A missing half, NaN or infinity gives no place
    // either.
    static const Case cases[] = {
        {0.0000005, 0.0, false}, {0.5, 0.0, true},        {0.0, 0.0, false},       {90.000001, 0.0, false},
        {10.0, 180.5, false},    {90.0, 180.0, true},     {-90.0, -180.0, true},   {std::nullopt, 2.0, false},
        {48.0, std::nullopt, false}, {nan, 2.0, false},   {48.0, INFINITY, false}, {0.0, 0.0000011, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Place::make(c.lat, c.lon).has_value(), c.usable)
            << c.lat.value_or(-999) << ", " << c.lon.value_or(-999);
}

// The ring is the accuracy divided by 111000, rounded up and held between 1 and 12: 111001 gives
// 2, and 5000000 would give 46 but stops at 12. Missing, zero and negative accuracies fall back to
// 1, and the largest 64-bit value must reach the cap without overflowing.
TEST(GeoPriorPlace, RingFromAccuracy) {
    struct Case {
        std::optional<std::int64_t> accuracy;
        std::int32_t ring;
    };
    static const Case cases[] = {
        {std::nullopt, 1}, {0, 1}, {-5, 1}, {5000, 1}, {111000, 1}, {111001, 2}, {1332000, 12}, {5000000, 12},
        {std::numeric_limits<std::int64_t>::max(), 12},
    };
    for (const auto& c : cases) {
        const auto place = Place::make(45.0, 5.0, c.accuracy);
        const std::string shown = c.accuracy ? std::to_string(*c.accuracy) : "no accuracy";
        ASSERT_TRUE(place) << shown;
        EXPECT_EQ(place->ring(), c.ring) << shown;
    }
}

TEST(GeoPriorPlace, NeighbourhoodStopsAtThePoleAndWrapsTheAntimeridian) {
    // Row 89 with ring 1 would span rows 88 to 90; row 90 is dropped, which leaves 2 rows of 3
    // columns. A key is (row + 90) * 361 + (column + 180), so dividing by 361 gives the row back.
    auto north = Place::make(89.5, 10.5)->neighbourhood();
    ASSERT_EQ(north.size(), 6u);
    for (auto key : north) EXPECT_TRUE(key / 361 - 90 == 88 || key / 361 - 90 == 89) << key;
    EXPECT_TRUE(std::is_sorted(north.begin(), north.end()));

    // Column 179 plus 1 must come out as -180. The key layout also has room for a column 180, so
    // without the wrap the same strip would get a second key.
    auto east = Place::make(10.2, 179.5)->neighbourhood();
    ASSERT_EQ(east.size(), 9u);
    EXPECT_NE(std::find(east.begin(), east.end(), geo_prior::cell_key(10, -180)), east.end());
    EXPECT_EQ(std::find(east.begin(), east.end(), geo_prior::cell_key(10, 180)), east.end());

    // A wide ring still lists each cell once.
    auto wide = Place::make(-3.0, 0.5, 5000000)->neighbourhood();
    // Capped at ring 12, each side has 2 * 12 + 1 = 25 cells; rows -15 to 9 stay clear of the
    // poles, so nothing is dropped.
    EXPECT_EQ(wide.size(), 25u * 25u);
}

TEST(GeoPriorReweight, ScoresFollowTheFactors) {
    std::vector<std::pair<float, RangeStatus>> items{{0.6f, RangeStatus::no_range()},
                                                     {0.4f, RangeStatus::present(10)}};
    // Scores are multiplied by their status factor, then scaled to sum to 1: 0.6 * 0.577 = 0.346
    // and 0.4 * 1 = 0.4, divided by 0.746, give 0.464 and 0.536.
    geo_prior::reweight(items);
    EXPECT_NEAR(items[0].first, 0.464f, 0.0005f);
    EXPECT_NEAR(items[1].first, 0.536f, 0.0005f);
    EXPECT_EQ(geo_prior::constrained_order({0.6f, 0.4f}, {items[0].first, items[1].first},
                                           {RangeStatus::no_range(), RangeStatus::present(10)}),
              (std::vector<std::size_t>{1, 0}));

    // Every weight 0: the scores stay.
    std::vector<std::pair<float, RangeStatus>> zero{{0.0f, RangeStatus::present(1)}, {-1.0f, RangeStatus::no_range()}};
    geo_prior::reweight(zero);
    EXPECT_EQ(zero[0].first, 0.0f);
    EXPECT_EQ(zero[1].first, -1.0f);

    // These are 1/3 and 1/sqrt(3) at float precision; the same factors computed in double would
    // fail the comparison.
    EXPECT_DOUBLE_EQ(RangeStatus::unlikely(2000).factor(), 0.3333333432674408);
    EXPECT_DOUBLE_EQ(RangeStatus::no_range().factor(), 0.5773502588272095);
}

TEST(GeoPriorOrder, ConstrainedOrderCases) {
    const auto P = RangeStatus::present(1);
    const auto D = RangeStatus::distant(500);
    const auto U = RangeStatus::unlikely(5000);
    const auto N = RangeStatus::no_range();
    const auto H = RangeStatus::domestic();
    struct Case {
        const char* what;
        std::vector<float> scores, reweighted;
        std::vector<RangeStatus> statuses;
        std::vector<std::size_t> order;
    };
    // Indices are sorted by original score and cut into runs where a score is too small beside the
    // one before. Inside a run, a Present or Domestic candidate swaps upwards while its reweighted
    // score is strictly higher. With statuses U, U, P, index 2 passes 1 (0.5 > 0.3) and then 0
    // (0.5 > 0.2), but index 1 stays behind 0 despite 0.3 > 0.2 because it is Unlikely.
    const Case cases[] = {
        {"a cut of ratio 18 is never crossed", {0.9f, 0.05f}, {0.01f, 0.99f}, {U, P}, {0, 1}},
        {"a Distant candidate never climbs", {0.6f, 0.4f}, {0.3f, 0.7f}, {P, D}, {0, 1}},
        {"a Present one climbs past a Distant one", {0.6f, 0.4f}, {0.3f, 0.7f}, {D, P}, {1, 0}},
        {"a Domestic one climbs too", {0.5f, 0.4f}, {0.4f, 0.6f}, {N, H}, {1, 0}},
        {"sorted by score first, stably", {0.2f, 0.5f, 0.2f}, {0.2f, 0.5f, 0.2f}, {N, N, N}, {1, 0, 2}},
        {"climbs one place at a time inside its run", {0.5f, 0.4f, 0.3f}, {0.2f, 0.3f, 0.5f}, {U, U, P}, {2, 0, 1}},
        {"a score of 0 starts a new run", {0.5f, 0.0f}, {0.0f, 1.0f}, {U, P}, {0, 1}},
        {"equal reweighted scores do not swap", {0.5f, 0.4f}, {0.5f, 0.5f}, {P, P}, {0, 1}},
        {"nothing and one", {}, {}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(geo_prior::constrained_order(c.scores, c.reweighted, c.statuses), c.order) << c.what;
    EXPECT_EQ(geo_prior::constrained_order({0.3f}, {0.3f}, {N}), (std::vector<std::size_t>{0}));
}

TEST(GeoPriorStatus, VerdictsAndSplitRanks) {
    // A hit in the neighbourhood wins whatever the distance, so 4000 km is still Present.
    // Otherwise the limit lies between 999 and 1001 km, and a NaN distance lands on the Unlikely
    // side.
    EXPECT_EQ(geo_prior::status_from(false, 999.0).kind, RangeStatus::Kind::Distant);
    EXPECT_EQ(geo_prior::status_from(false, 1001.0).kind, RangeStatus::Kind::Unlikely);
    EXPECT_EQ(geo_prior::status_from(false, std::nan("")).kind, RangeStatus::Kind::Unlikely);
    EXPECT_EQ(geo_prior::status_from(true, 4000.0).kind, RangeStatus::Kind::Present);
    // Better split status: lower rank first, then the smaller distance; ties keep the first.
    EXPECT_EQ(geo_prior::better_status(RangeStatus::unlikely(10), RangeStatus::distant(900)),
              RangeStatus::distant(900));
    EXPECT_EQ(geo_prior::better_status(RangeStatus::distant(800), RangeStatus::distant(700)),
              RangeStatus::distant(700));
    EXPECT_EQ(geo_prior::better_status(RangeStatus::distant(700), RangeStatus::distant(std::nan(""))),
              RangeStatus::distant(700));
    // Domestic counts as distance 0, so it beats a Present at 5 km.
    EXPECT_EQ(geo_prior::better_status(RangeStatus::present(5), RangeStatus::domestic()), RangeStatus::domestic());
    EXPECT_EQ(RangeStatus::no_range().badge(), std::nullopt);
    EXPECT_EQ(RangeStatus::domestic().badge(), std::optional<std::string_view>("domestic"));
}

TEST(GeoPriorDomestic, NamesAndTheWolf) {
    struct Case {
        const char* name;
        std::optional<std::string_view> label;
        bool domestic;
    };
    // The name is trimmed and compared without case, but must match whole, so a third word makes
    // it not domestic. Canis lupus is wild only when the name has exactly this spelling and the
    // trimmed label is exactly "wolf"; "Wolf", no label or a lower-case name leave it domestic.
    static const Case cases[] = {
        {"Canis lupus", "wolf", false},
        {"Canis lupus", " wolf ", false},
        {"Canis lupus", "Wolf", true},
        {"Canis lupus", "grey wolf", true},
        {"Canis lupus", std::nullopt, true},
        {"canis lupus", "wolf", true},
        {"  Felis catus ", std::nullopt, true},
        {"Felis catus domestica", std::nullopt, false},
        {"sus scrofa", std::nullopt, true},
        {"Vicugna pacos", std::nullopt, true},
        {"Felis silvestris", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(geo_prior::is_domestic(c.name, c.label), c.domestic) << c.name;
}
