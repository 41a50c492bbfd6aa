// Candidate resolution on the decision fixture: merging and rescaling, splits, synonyms,
// homonyms, the domestic flag, ordering with and without a place, and failures.
#include "core/tests/decision/decision_test_support.hpp"

#include <variant>

using namespace taxonomy;
using decision_test::ok;

namespace {
class Resolution : public decision_test::DecisionFixture {};
using Pairs = std::vector<std::pair<std::int64_t, float>>;

std::vector<std::int64_t> nodes_of(const std::vector<ResolvedCandidate>& list) {
    std::vector<std::int64_t> out;
    for (const auto& c : list) out.push_back(c.node_id);
    return out;
}
} // namespace

TEST_F(Resolution, EmptyListRunsNoStatement) {
    const auto before = db().statements_run();
    EXPECT_TRUE(ok(db().resolve_candidates({})).empty());
    EXPECT_EQ(db().statements_run(), before);
}

TEST_F(Resolution, MergedCandidatesAreRescaled) {
    // A 0.5 and B 0.3 both land on Alpha one (B through its certain rename), C 0.2 on Beta one.
    auto list = ok(db().resolve_candidates({{4001, 0.5f}, {4002, 0.3f}, {4003, 0.2f}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].node_id, 400);
    EXPECT_FLOAT_EQ(list[0].score, 0.7142857f);
    EXPECT_TRUE(std::holds_alternative<OriginDirect>(list[0].origin));
    EXPECT_EQ(list[0].catalog_id, 4001);
    EXPECT_EQ(list[1].node_id, 402);
    EXPECT_FLOAT_EQ(list[1].score, 0.2857143f);
    EXPECT_EQ(list[0].taxonomy.family, std::optional<std::string>("Alphidae"));
    EXPECT_TRUE(list[0].has_range);
    // The only cell of Beta one is (0, 0): no range.
    EXPECT_FALSE(list[1].has_range);

    // Unknown catalogue ids vanish, from the list and from the total.
    auto renamed = ok(db().resolve_candidates({{4002, 0.3f}, {999999, 0.6f}}));
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].origin, CandidateOrigin(OriginRenamed{"Alpha vetus"}));
    EXPECT_EQ(renamed[0].catalog_id, 4001);
    EXPECT_FLOAT_EQ(renamed[0].score, 0.3f);
    EXPECT_TRUE(ok(db().resolve_candidates({{999999, 0.6f}})).empty());
}

TEST_F(Resolution, SplitsGiveTheirMembers) {
    auto three = ok(db().resolve_candidates({{4010, 0.8f}}));
    EXPECT_EQ(nodes_of(three), (std::vector<std::int64_t>{411, 413, 412}));
    for (const auto& c : three) {
        EXPECT_EQ(c.origin, CandidateOrigin(OriginSplitMember{"Gamma legacy", true}));
        EXPECT_FLOAT_EQ(c.score, 0.8f);
    }
    EXPECT_EQ(three[0].catalog_id, 4011);
    EXPECT_EQ(three[1].catalog_id, std::nullopt);

    auto one = ok(db().resolve_candidates({{4020, 0.4f}}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].origin, CandidateOrigin(OriginSplitMember{"Delta solo", false}));

    // A member that also arrives directly ends Direct with that entry's id and the larger
    // score; split members add nothing to the overlap, so nothing is rescaled.
    auto both = ok(db().resolve_candidates({{4010, 0.3f}, {4011, 0.5f}}));
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0].node_id, 411);
    EXPECT_EQ(both[0].origin, CandidateOrigin(OriginDirect{}));
    EXPECT_EQ(both[0].catalog_id, 4011);
    EXPECT_FLOAT_EQ(both[0].score, 0.5f);
    EXPECT_FLOAT_EQ(both[1].score, 0.3f);
}

TEST_F(Resolution, SynonymOrigins) {
    struct Case {
        std::int64_t catalog_id;
        std::int64_t node_id;
        CandidateOrigin origin;
    };
    const Case cases[] = {
        {4041, 441, OriginAlsoKnownAs{"Epsilon certus", "probable"}},
        {4050, 450, OriginHomonym{{"Zeta prima", "Zeta secunda"}}},
        {4053, 453, OriginHomonym{{"Zeta prima"}}},
        // A certain synonym whose name is still an accepted species of its own stays direct.
        {4060, 460, OriginDirect{}},
        {4001, 400, OriginDirect{}},
    };
    for (const auto& c : cases) {
        auto list = ok(db().resolve_candidates({{c.catalog_id, 0.9f}}));
        ASSERT_EQ(list.size(), 1u) << c.catalog_id;
        EXPECT_EQ(list[0].node_id, c.node_id);
        EXPECT_EQ(list[0].origin, c.origin) << c.catalog_id;
        EXPECT_EQ(list[0].catalog_id, c.catalog_id);
    }
}

TEST_F(Resolution, WolfLabelAndDomesticRange) {
    struct Case {
        std::optional<std::string> label;
        bool domestic;
    };
    const Case cases[] = {{"wolf", false}, {"Wolf", true}, {"grey wolf", true}, {std::nullopt, true}};
    for (const auto& c : cases) {
        auto list = ok(db().resolve_candidates_for({{4030, 0.9f}}, std::nullopt, c.label));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].domestic, c.domestic) << c.label.value_or("(none)");
        // Domestic with the geographic database attached counts as having a range.
        EXPECT_EQ(list[0].has_range, c.domestic);
    }
}

TEST_F(Resolution, OrderWithoutAndWithAPlace) {
    const Pairs pairs{{4003, 0.6f}, {4001, 0.4f}};
    auto plain = ok(db().resolve_candidates(pairs));
    EXPECT_EQ(nodes_of(plain), (std::vector<std::int64_t>{402, 400}));
    for (const auto& c : plain) EXPECT_FALSE(c.geo_badge || c.geo_km);

    // Paris: Beta one has no range (0.6 x 1/sqrt 3), Alpha one is present and climbs.
    auto paris = ok(db().resolve_candidates_at(pairs, *geo_prior::Place::make(48.85, 2.35)));
    ASSERT_EQ(nodes_of(paris), (std::vector<std::int64_t>{400, 402}));
    EXPECT_NEAR(paris[0].score, 0.536f, 0.0005f);
    EXPECT_NEAR(paris[1].score, 0.464f, 0.0005f);
    EXPECT_EQ(paris[0].geo_badge, std::optional<std::string>("present"));
    ASSERT_TRUE(paris[0].geo_km);
    EXPECT_LT(*paris[0].geo_km, 100.0);
    EXPECT_FALSE(paris[1].geo_badge || paris[1].geo_km);
}

TEST_F(Resolution, UndecidableSplitMembersShareTheBestStatus) {
    // Gamma: location cannot decide; the nominate is present in Paris, so all three are too and
    // keep their order; the badges stay their own.
    auto list = ok(db().resolve_candidates_at({{4010, 0.8f}}, *geo_prior::Place::make(48.85, 2.35)));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(nodes_of(list), (std::vector<std::int64_t>{411, 413, 412}));
    for (const auto& c : list) EXPECT_NEAR(c.score, 1.0f / 3.0f, 1e-6);
    EXPECT_EQ(list[0].geo_badge, std::optional<std::string>("present"));
    EXPECT_EQ(list[1].geo_badge, std::nullopt);
    EXPECT_EQ(list[2].geo_badge, std::optional<std::string>("unlikely"));
}

TEST(ResolutionVariants, NoGeoDatabaseAndMissingSplitTable) {
    testing_support::TempDir dir;
    auto no_geo = decision_test::open_decision(dir.path() / "nogeo",
                                               [](auto& options) { options.write_geo = false; });
    auto list = ok(no_geo.resolve_candidates_at({{4001, 0.5f}, {4030, 0.45f}}, *geo_prior::Place::make(48.85, 2.35)));
    ASSERT_EQ(list.size(), 2u);
    // Without ranges every wild species is NoRange; the domestic one keeps factor 1 and climbs.
    EXPECT_EQ(list[0].node_id, 430);
    EXPECT_EQ(list[0].geo_badge, std::optional<std::string>("domestic"));
    EXPECT_FALSE(list[0].has_range);
    EXPECT_FALSE(list[1].has_range || list[1].geo_badge);

    auto no_splits = decision_test::open_decision(dir.path() / "nosplits",
                                                  [](auto& options) { options.without = {"taxon_splits"}; });
    EXPECT_FALSE(no_splits.resolve_candidates({{4001, 0.5f}, {4003, 0.2f}}));
}
