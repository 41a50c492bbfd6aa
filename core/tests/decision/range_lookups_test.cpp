// Range lookups of the taxonomy handle: verdicts at a place, the species with a range, split
// groups, range runs and range quality, with and without their tables.
#include "core/tests/decision/decision_test_support.hpp"

#include <cmath>
#include <numbers>

using namespace taxonomy;
using decision_test::ok;
using geo_prior::Place;
using Kind = geo_prior::RangeStatus::Kind;

namespace {
class RangeLookups : public decision_test::DecisionFixture {};

// Degrees of latitude for `km` along a meridian on the 6371 km sphere.
double degrees_for(double km) { return km / (6371.0 * std::numbers::pi / 180.0); }
} // namespace

TEST_F(RangeLookups, VerdictsAtAPlace) {
    struct Case {
        const char* what;
        std::int64_t node;
        Place place;
        std::optional<Kind> kind;
    };
    const Case cases[] = {
        {"a cell in the square", 400, *Place::make(48.85, 2.35), Kind::Present},
        {"999 km away", 490, *Place::make(10.5 + degrees_for(999), 20.5), Kind::Distant},
        {"1001 km away", 490, *Place::make(10.5 + degrees_for(1001), 20.5), Kind::Unlikely},
        {"across the antimeridian", 481, *Place::make(-16.5, 179.5), Kind::Present},
        {"east of the antimeridian", 481, *Place::make(-16.5, -179.5), Kind::Present},
        {"at the pole", 480, *Place::make(89.9, 11.0), Kind::Present},
        {"a wide ring reaches cells over 1000 km away", 490, *Place::make(22.5, 20.5, 1332000), Kind::Present},
        {"only the (0, 0) cell", 402, *Place::make(0.5, 0.5), std::nullopt},
        {"no cells", 413, *Place::make(48.85, 2.35), std::nullopt},
    };
    for (const auto& c : cases) {
        auto statuses = ok(db().geo_status_of({c.node}, c.place));
        if (!c.kind) {
            EXPECT_TRUE(statuses.empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(statuses.contains(c.node)) << c.what;
        EXPECT_EQ(statuses[c.node].kind, *c.kind) << c.what;
    }
    auto distant = ok(db().geo_status_of({490}, *Place::make(10.5 + degrees_for(999), 20.5)));
    EXPECT_NEAR(distant[490].km, 999.0, 0.01);

    const auto before = db().statements_run();
    EXPECT_TRUE(ok(db().geo_status_of({}, *Place::make(1.0, 1.0))).empty());
    EXPECT_TRUE(ok(db().species_with_range({})).empty());
    EXPECT_EQ(db().statements_run(), before);
}

TEST_F(RangeLookups, SpeciesWithRangeAndRuns) {
    EXPECT_EQ(ok(db().species_with_range({400, 402, 413, 472, 999})), (std::set<std::int64_t>{400, 472}));
    // Alpha one: 2, 3, 4 and 7 on row 48, 2 on row 50.
    EXPECT_EQ(ok(db().geo_range(400)),
              (std::vector<RangeRun>{{48, 2, 3}, {48, 7, 1}, {50, 2, 1}}));
    EXPECT_EQ(ok(db().geo_range(481)), (std::vector<RangeRun>{{-17, -180, 1}, {-17, 170, 1}}));
    EXPECT_TRUE(ok(db().geo_range(402)).empty());
}

TEST_F(RangeLookups, SplitGroupsAndQuality) {
    EXPECT_EQ(ok(db().split_can_decide(470)), std::optional<bool>(true));
    EXPECT_EQ(ok(db().split_can_decide(410)), std::optional<bool>(false));
    EXPECT_EQ(ok(db().split_can_decide(420)), std::optional<bool>(false)); // NULL
    EXPECT_EQ(ok(db().split_can_decide(60)), std::optional<bool>(false));  // no row
    EXPECT_EQ(ok(db().geo_range_quality(400)), (std::optional<RangeQuality>{{"good", "expert map", "iucn"}}));
    EXPECT_EQ(ok(db().geo_range_quality(402)), std::nullopt); // null quality
    EXPECT_EQ(ok(db().geo_range_quality(411)), std::nullopt);
}

TEST(RangeLookupVariants, MissingTablesAndNoGeo) {
    testing_support::TempDir dir;
    auto bare = decision_test::open_decision(dir.path() / "bare", [](auto& options) {
        options.without = {"geo.split_range_groups", "geo.range_quality"};
    });
    EXPECT_EQ(ok(bare.split_can_decide(470)), std::nullopt);
    EXPECT_EQ(ok(bare.geo_range_quality(400)), std::nullopt);

    auto no_geo = decision_test::open_decision(dir.path() / "nogeo", [](auto& options) { options.write_geo = false; });
    const auto before = no_geo.statements_run();
    EXPECT_TRUE(ok(no_geo.geo_status_of({400}, *Place::make(48.85, 2.35))).empty());
    EXPECT_TRUE(ok(no_geo.species_with_range({400})).empty());
    EXPECT_TRUE(ok(no_geo.geo_range(400)).empty());
    EXPECT_EQ(ok(no_geo.split_can_decide(470)), std::nullopt);
    EXPECT_EQ(no_geo.statements_run(), before);

    // Split groups: undecidable members all take the best member status.
    std::vector<ResolvedCandidate> list(3);
    list[0].node_id = 411;
    list[1].node_id = 412;
    list[2].node_id = 999;
    using geo_prior::RangeStatus;
    const std::vector<RangeStatus> statuses{RangeStatus::unlikely(3000), RangeStatus::distant(800),
                                            RangeStatus::present(1)};
    auto merged = ok(no_geo.split_ranking_status(list, statuses, {{410, {411, 412, 413}}}));
    // Without the table the group cannot decide: both members get Distant 800.
    EXPECT_EQ(merged, (std::vector<RangeStatus>{RangeStatus::distant(800), RangeStatus::distant(800),
                                                RangeStatus::present(1)}));
}

TEST_F(RangeLookups, DecidableSplitKeepsOwnStatuses) {
    std::vector<ResolvedCandidate> list(2);
    list[0].node_id = 471;
    list[1].node_id = 472;
    using geo_prior::RangeStatus;
    const std::vector<RangeStatus> statuses{RangeStatus::no_range(), RangeStatus::present(3)};
    EXPECT_EQ(ok(db().split_ranking_status(list, statuses, {{470, {471, 472}}})), statuses);
    EXPECT_EQ(ok(db().split_ranking_status(list, statuses, {{410, {471, 472}}})),
              (std::vector<RangeStatus>{RangeStatus::present(3), RangeStatus::present(3)}));
}
