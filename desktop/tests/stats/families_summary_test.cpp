// The families summary from the database: one group per species by majority, rank-level names,
// the totals over chosen groups, and a failing statement.
#include "desktop/stats/families_summary.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/stats/families_routes.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace families_summary_test {
namespace {

using testing_support::add_detection;
using testing_support::add_photo;

const collections::GearGroupMap& bird_mammal() {
    static const auto groups =
        collections::GearGroupMap::from_json(R"({"cls":{"aves":"bird","mammalia":"mammal"}})");
    return groups;
}

nlohmann::json summary(db::Connection& conn,
                       const std::optional<std::set<std::string>>& total_groups = std::nullopt,
                       const collections::GearGroupMap& groups = bird_mammal()) {
    auto value = server::families_summary_value_with(conn, server::CardScope::from_params({}), 0.5f,
                                                     groups, total_groups);
    EXPECT_TRUE(value) << (value ? "" : value.error().message);
    return value ? *value : nlohmann::json();
}

/// `birds` detections of one species whose candidate names the class Aves and `mammals` whose
/// candidate names Mammalia, each on a photo of its own.
void one_species_in_two_classes(db::Connection& conn, int birds, int mammals) {
    const std::string as_bird = stats_tests::one_candidate("Ambigua", "dubia", "Aves", "X");
    const std::string as_mammal = stats_tests::one_candidate("Ambigua", "dubia", "Mammalia", "X");
    for (int k = 0; k < birds + mammals; ++k)
        add_detection(
            conn, add_photo(conn, {}),
            {{"candidates", k < birds ? as_bird : as_mammal}, {"rtdetr_confidence", 0.9}});
}

TEST(FamiliesSummary, EachSpeciesGoesWhollyToItsMajorityGroup) {
    struct Case {
        int birds;
        int mammals;
        const char* expected;
    };
    static const Case cases[] = {
        {2, 3, R"({"detections":{"mammal":5},"photos":{"mammal":5},"species":{"mammal":1},
                   "totalPhotos":5,"totalSpecies":1})"},
        {2, 2, R"({"detections":{"bird":4},"photos":{"bird":4},"species":{"bird":1},
                   "totalPhotos":4,"totalSpecies":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto conn = stats_tests::migrated();
        one_species_in_two_classes(conn, c.birds, c.mammals);
        EXPECT_EQ(summary(conn), nlohmann::json::parse(c.expected));
    }
}

TEST(FamiliesSummary, TotalsRankLevelNamesAndWhatIsLeftOut) {
    auto conn = stats_tests::migrated();
    const auto shared = add_photo(conn, {});
    const auto lizard_photo = add_photo(conn, {});
    const auto crow_photo = add_photo(conn, {});
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const std::string fox = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");
    const std::string lizard = stats_tests::one_candidate("Lacerta", "viridis", "Reptilia", "L");
    const std::string crow =
        R"([{"label":"Corvus sp.","taxonomy":{"class":"Aves","family":"Corvidae"}}])";
    add_detection(conn, shared, {{"candidates", tit}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, shared, {{"candidates", fox}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, lizard_photo, {{"candidates", lizard}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, crow_photo, {{"candidates", crow}, {"rtdetr_confidence", 0.9}});
    // Counted nowhere: rejected, below the floor, without any name.
    add_detection(conn, crow_photo,
                  {{"candidates", fox}, {"rtdetr_confidence", 0.9}, {"state", "rejected"}});
    add_detection(conn, crow_photo, {{"candidates", fox}, {"rtdetr_confidence", 0.3}});
    add_detection(
        conn, crow_photo,
        {{"candidates", R"([{"taxonomy":{"class":"Aves"}}])"}, {"rtdetr_confidence", 0.9}});

    const auto all = summary(conn);
    EXPECT_EQ(all["species"], nlohmann::json::parse(R"({"bird":1,"mammal":1,"reptilia":1})"));
    EXPECT_EQ(all["photos"], nlohmann::json::parse(R"({"bird":2,"mammal":1,"reptilia":1})"));
    EXPECT_EQ(all["detections"], nlohmann::json::parse(R"({"bird":2,"mammal":1,"reptilia":1})"));
    EXPECT_EQ(all["totalSpecies"], 3);
    EXPECT_EQ(all["totalPhotos"], 3);

    struct Case {
        const char* tot_groups;
        int species;
        int photos;
    };
    static const Case cases[] = {
        {"bird, mammal", 2, 2}, // the shared photo counts once
        {" mammal ,,", 1, 1},
        {"Bird", 0, 0},
        {",", 0, 0},
        {"", 3, 3}, // an empty value is no filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tot_groups);
        const auto totals =
            summary(conn, server::total_groups_param({{"tot_groups", c.tot_groups}}));
        EXPECT_EQ(totals["totalSpecies"], c.species);
        EXPECT_EQ(totals["totalPhotos"], c.photos);
    }

    // Without the user's groups, groups are the lower-cased classes.
    EXPECT_EQ(summary(conn, std::nullopt, {})["species"],
              nlohmann::json::parse(R"({"aves":1,"mammalia":1,"reptilia":1})"));
}

TEST(FamiliesSummary, EmptyScopeAndFailingStatement) {
    auto conn = stats_tests::migrated();
    EXPECT_EQ(summary(conn), nlohmann::json::parse(R"({"detections":{},"photos":{},"species":{},
                                                      "totalPhotos":0,"totalSpecies":0})"));
    stats_tests::break_detections(conn);
    auto failed = server::families_summary_value_with(conn, server::CardScope::from_params({}),
                                                      0.5f, {}, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("candidates"), std::string::npos)
        << failed.error().message;
}

} // namespace
} // namespace families_summary_test
