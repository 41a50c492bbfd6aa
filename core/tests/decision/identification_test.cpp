// Identification paths on the decision fixture: direct, renamed, split (with and without the
// split range table), uncertain synonyms, routes that land elsewhere, and the level order.
#include "core/tests/decision/decision_test_support.hpp"

#include <nlohmann/json.hpp>

using namespace taxonomy;
using decision_test::ok;

namespace {
class Identification : public decision_test::DecisionFixture {};
} // namespace

TEST_F(Identification, UnknownNodeIsNotIdentifiable) {
    auto path = ok(db().identification_path(987654));
    EXPECT_EQ(nlohmann::json(path).dump(), R"({"level":"not_identifiable","routes":[]})");
}

TEST_F(Identification, DirectAndRenamedRoutes) {
    auto path = ok(db().identification_path(400));
    EXPECT_EQ(path.level, IdentifiableLevel::core);
    ASSERT_EQ(path.routes.size(), 2u);
    EXPECT_EQ(path.routes[0], (IdentificationRoute{4001, 400, "Alpha one", StepDirect{}, IdentifiableLevel::core}));
    // iNaturalist changes carry a link.
    EXPECT_EQ(path.routes[1],
              (IdentificationRoute{4002, 401, "Alpha vetus",
                                   StepRenamed{event_source("inat_taxon_change", "42", "2020-05-01")},
                                   IdentifiableLevel::former_name}));
    EXPECT_EQ(path.routes[1].level, IdentifiableLevel::former_name);
}

TEST_F(Identification, SynonymSources) {
    // Certain rows first, then the newest; the name is compared ignoring case.
    EXPECT_EQ(ok(db().synonym_source("omega ANTIQUUS", 400)),
              std::optional<EventSource>(event_source("ioc", "IOC 7.1", "2021-01-01")));
    EXPECT_EQ(ok(db().synonym_source("Omega antiquus", 7)), std::nullopt);
    EXPECT_EQ(ok(db().synonym_source("Eta vetus", 461)),
              std::optional<EventSource>(event_source("inat_taxon_change", "", std::nullopt)));
}

TEST_F(Identification, SplitRoutes) {
    struct Case {
        std::int64_t node;
        StepSplit step;
        IdentifiableLevel level;
    };
    const auto ioc13 = event_source("ioc", "IOC 13.1", "2023-07-01");
    const Case cases[] = {
        // Ranges can decide between the two Theta members.
        {472, StepSplit{2, true, ioc13}, IdentifiableLevel::by_location},
        // They cannot among the three Gamma members.
        {413, StepSplit{3, false, event_source("ioc", "IOC 12.1", "2022-07-01")}, IdentifiableLevel::candidate},
        // A split into one member is a former name.
        {421, StepSplit{1, false, event_source("inat_taxon_change", "77", "2023-02-03")},
         IdentifiableLevel::former_name},
    };
    for (const auto& c : cases) {
        auto path = ok(db().identification_path(c.node));
        ASSERT_EQ(path.routes.size(), 1u) << c.node;
        EXPECT_EQ(path.routes[0].step, RouteStep(c.step)) << c.node;
        EXPECT_EQ(path.level, c.level) << c.node;
    }
    // The nominate Gamma has its own catalogue id: "core" first, then its split route.
    auto nominate = ok(db().identification_path(411));
    ASSERT_EQ(nominate.routes.size(), 2u);
    EXPECT_EQ(nominate.level, IdentifiableLevel::core);
    EXPECT_EQ(nominate.routes[0].catalog_id, 4011);
    EXPECT_EQ(nominate.routes[1].level, IdentifiableLevel::candidate);
}

TEST_F(Identification, SynonymRoutesThatDoNotNameTheSpecies) {
    auto certus = ok(db().identification_path(440));
    ASSERT_EQ(certus.routes.size(), 2u);
    EXPECT_EQ(certus.level, IdentifiableLevel::core);
    EXPECT_EQ(certus.routes[1].step,
              RouteStep(StepAlsoKnownAs{"probable", event_source("ioc", "IOC 10.1", "2020-01-01")}));
    EXPECT_EQ(certus.routes[1].level, IdentifiableLevel::not_identifiable);

    // Eta nova's former name is still an accepted species: the route lands there.
    auto nova = ok(db().identification_path(461));
    ASSERT_EQ(nova.routes.size(), 1u);
    EXPECT_EQ(nova.routes[0].step, RouteStep(StepElsewhere{460, "Eta vetus", "direct"}));
    EXPECT_EQ(nova.level, IdentifiableLevel::not_identifiable);
}

TEST(IdentificationVariants, LocationWithoutTheSplitTable) {
    testing_support::TempDir dir;
    auto db = decision_test::open_decision(dir.path(),
                                           [](auto& options) { options.without = {"geo.split_range_groups"}; });
    // Only the member with range cells can be picked by location.
    EXPECT_TRUE(ok(db.location_can_decide(470, 472)));
    EXPECT_FALSE(ok(db.location_can_decide(470, 471)));
    auto south = ok(db.identification_path(472));
    ASSERT_EQ(south.routes.size(), 1u);
    EXPECT_EQ(south.routes[0].step, RouteStep(StepSplit{2, true, event_source("ioc", "IOC 13.1", "2023-07-01")}));
    EXPECT_EQ(south.level, IdentifiableLevel::by_location);
    EXPECT_EQ(ok(db.identification_path(471)).level, IdentifiableLevel::candidate);

    auto no_geo = decision_test::open_decision(dir.path() / "nogeo", [](auto& options) { options.write_geo = false; });
    EXPECT_FALSE(ok(no_geo.location_can_decide(470, 472)));
}
