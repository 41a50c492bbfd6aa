// Range lookups of the taxonomy handle: verdicts at a place, the species with a range, split
// groups, range runs and range quality, with and without their tables.
#include "core/taxonomy/decision_index.hpp"
#include "core/tests/decision/decision_test_support.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include <numbers>

using namespace taxonomy;
using decision_test::ok;
using geo_prior::Place;
using Kind = geo_prior::RangeStatus::Kind;

namespace {
class RangeLookups : public decision_test::DecisionFixture {};

// Degrees of latitude for `km` along a meridian on the 6371 km sphere.
double degrees_for(double km) { return km / (6371.0 * std::numbers::pi / 180.0); }

// Every cell measured, as the range statement does: the distance each verdict must equal to the bit.
geo_prior::RangeStatus every_cell_measured(const std::vector<std::uint16_t>& cells, const Place& place) {
    // The factor pi / 180 is formed first and the terms below keep a fixed order, because results
    // are compared bit for bit and a regrouped expression may round differently.
    const auto radians = [](double degrees) { return degrees * (3.14159265358979323846 / 180.0); };
    const std::int64_t r = place.ring();
    // Floor, not truncation: latitude -0.75 belongs to row -1, and a plain cast would put it in
    // row 0.
    const auto lat0 = static_cast<std::int64_t>(std::floor(place.lat()));
    const auto lon0 = static_cast<std::int64_t>(std::floor(place.lon()));
    bool in_hood = false;
    double km = std::numeric_limits<double>::infinity();
    for (const std::uint16_t key : cells) {
        // Undoes the key (row + 90) * 361 + (column + 180): 50000 / 361 = 138 gives row 48, and
        // the remainder 182 gives column 2.
        const std::int64_t cell_lat = key / 361 - 90;
        const std::int64_t cell_lon = key % 361 - 180;
        const std::int64_t dlon = std::llabs(cell_lon - lon0);
        // Columns are compared the short way round: 179 and -180 differ by 359, and 360 - 359 = 1
        // puts them side by side.
        if (std::llabs(cell_lat - lat0) <= r && std::min(dlon, 360 - dlon) <= r) in_hood = true;
        const double centre_lat = radians(static_cast<double>(cell_lat) + 0.5);
        const double cosine = std::sin(radians(place.lat())) * std::sin(centre_lat) +
                              std::cos(radians(place.lat())) * std::cos(centre_lat) *
                                  std::cos(radians(static_cast<double>(cell_lon) + 0.5 - place.lon()));
        // Rounding can push the cosine slightly past 1 when the place is on a cell centre, and
        // acos would then return NaN.
        km = std::min(km, 6371.0 * std::acos(std::min(1.0, std::max(-1.0, cosine))));
    }
    return geo_prior::status_from(in_hood, km);
}
} // namespace

TEST_F(RangeLookups, VerdictsAtAPlace) {
    struct Case {
        const char* what;
        std::int64_t node;
        Place place;
        std::optional<Kind> kind;
    };
    // The cell of node 490 is centred on 10.5, 20.5, so moving the place north along that meridian
    // sets the distance directly. In the wide-ring case the place is in row 22 and the cell in row
    // 10: ring 12 just reaches it, so it is Present at about 1334 km. A lone (0, 0) cell counts as
    // no range, even for a place inside it.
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
        // No kind means the node is left out of the result, not that it comes back with a no-range
        // status.
        if (!c.kind) {
            EXPECT_TRUE(statuses.empty()) << c.what;
            continue;
        }
        // Checked first because indexing the map with a missing key would insert a default status.
        ASSERT_TRUE(statuses.contains(c.node)) << c.what;
        EXPECT_EQ(statuses[c.node].kind, *c.kind) << c.what;
    }
    auto distant = ok(db().geo_status_of({490}, *Place::make(10.5 + degrees_for(999), 20.5)));
    EXPECT_NEAR(distant[490].km, 999.0, 0.01);

    // The suite shares one handle, so the counter is compared with its earlier value; an empty set
    // of nodes must be answered without running a statement.
    const auto before = db().statements_run();
    EXPECT_TRUE(ok(db().geo_status_of({}, *Place::make(1.0, 1.0))).empty());
    EXPECT_TRUE(ok(db().species_with_range({})).empty());
    EXPECT_EQ(db().statements_run(), before);
}

TEST(RangeStatusAt, SameVerdictAndDistanceAsEveryCellMeasured) {
    // Places one after the other (the same longitude again, then others), each against cell sets
    // that are near, far, on both sides of the antimeridian, at the poles, repeated and crowded.
    const Place places[] = {
        *Place::make(48.85, 2.35),       *Place::make(48.85, 2.35, 300000), *Place::make(-33.9, 151.2),
        *Place::make(-16.5, 179.5),      *Place::make(-16.5, -179.5),       *Place::make(89.9, 11.0),
        *Place::make(-89.9, -170.25),    *Place::make(0.5, 0.5),            *Place::make(-0.75, 179.99),
        *Place::make(48.85, 2.35),       *Place::make(64.1, -21.9, 1332000), *Place::make(10.5, 20.5)};
    // The last set holds row 90, row -90 and the cell (0, 0) twice, as 90 * 361 + 180 = 32670.
    // Here that cell does count, so dropping it is not the job of range_status_at.
    std::vector<std::vector<std::uint16_t>> sets = {
        {static_cast<std::uint16_t>((48 + 90) * 361 + (2 + 180))},
        {static_cast<std::uint16_t>((-17 + 90) * 361 + 0), static_cast<std::uint16_t>((-17 + 90) * 361 + 360)},
        {static_cast<std::uint16_t>(180 * 361 + 11), static_cast<std::uint16_t>(0 * 361 + 191), 32670, 32670},
    };
    std::uint32_t seed = 12345;
    // The fixed seed gives the same sets on each run, and unsigned overflow wraps by definition.
    // Modulo 65341 = 181 * 361 keeps keys within rows -90 to 90 and columns -180 to 180, which
    // fits 16 bits.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 65341u; };
    // Sizes run from 1 to 118. An empty set would not be comparable: the reference gives an
    // infinite distance there, range_status_at no status.
    for (int s = 0; s < 40; ++s) {
        std::vector<std::uint16_t> cells;
        for (int k = 0; k < 1 + s * 3; ++k) cells.push_back(static_cast<std::uint16_t>(next()));
        sets.push_back(std::move(cells));
    }
    for (const Place& place : places)
        for (const auto& cells : sets) {
            const auto expected = every_cell_measured(cells, place);
            const auto got = range_status_at(cells, place);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->kind, expected.kind) << place.lat() << ", " << place.lon();
            // Equal bits mean that any shortcut in range_status_at must end on the same nearest
            // distance with the same rounding; a tolerance would hide a slightly farther cell
            // being chosen.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got->km), std::bit_cast<std::uint64_t>(expected.km))
                << place.lat() << ", " << place.lon() << ": " << got->km << " against " << expected.km;
        }
    EXPECT_FALSE(range_status_at({}, places[0]));
}

TEST_F(RangeLookups, SpeciesWithRangeAndRuns) {
    // 402 is missing from the answer because its only cell is (0, 0), and 413 because it has no
    // cells.
    EXPECT_EQ(ok(db().species_with_range({400, 402, 413, 472, 999})), (std::set<std::int64_t>{400, 472}));
    // Alpha one: 2, 3, 4 and 7 on row 48, 2 on row 50.
    EXPECT_EQ(ok(db().geo_range(400)),
              (std::vector<RangeRun>{{48, 2, 3}, {48, 7, 1}, {50, 2, 1}}));
    // A run is row, first column and number of cells; within a row, runs go from west to east, so
    // -180 precedes 170.
    EXPECT_EQ(ok(db().geo_range(481)), (std::vector<RangeRun>{{-17, -180, 1}, {-17, 170, 1}}));
    EXPECT_TRUE(ok(db().geo_range(402)).empty());
}

TEST_F(RangeLookups, SplitGroupsAndQuality) {
    // With the table in place the answer is yes or no: a NULL flag and a missing row both read as
    // false.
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
    // An empty optional says the table is absent, unlike the false given for a group without a
    // row.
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
    // Belongs to no group, so its Present status passes through unchanged. Group member 413 is not
    // in the list and adds nothing.
    list[2].node_id = 999;
    using geo_prior::RangeStatus;
    // Statuses are matched to the list by position, so both must have the same order.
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
    // The same members and statuses under group 410, whose flag is false: the group id decides,
    // and both members take the better Present 3.
    EXPECT_EQ(ok(db().split_ranking_status(list, statuses, {{410, {471, 472}}})),
              (std::vector<RangeStatus>{RangeStatus::present(3), RangeStatus::present(3)}));
}
