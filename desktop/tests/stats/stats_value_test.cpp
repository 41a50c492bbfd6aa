// The scan and the statistics bodies over small stores: one catalog per case, so each case's
// figures are read with the catalog body, and the library body for what only it has.
#include "desktop/stats/stats_value.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/stats/stats_scan.hpp"

#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

using stats_tests::one_candidate;

// Calls the scan and the two body functions directly on a database connection, without routes,
// cache or settings, so the confidence floor of 0.5 is passed by hand. The table test puts all its
// cases into one store, each under a catalog of its own, and reads them back after the last
// insert; a leak between catalogs would therefore disturb the figures. The remaining tests each
// build their own store and look at the chain tallies or the library body. The two candidate lists
// here give the detections their taxonomy.
const std::string MAGPIE = one_candidate("Pica", "pica", "Aves", "Corvidae");
const std::string FOX = one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");

struct Detection {
    int photo; // index of the case's photo
    // Only what matters to the case; the insert loop adds a confidence of 0.9 and the class "bird"
    // where they are not given.
    Columns columns;
};

TEST(StatsScan, TalliesGroupsSpeciesAndSectionsPerCatalog) {
    struct Case {
        // Serves as catalog, as prefix of the photo ids and as trace text, so it must be unique
        // among the cases.
        const char* name;
        int photos;
        std::vector<Detection> detections;
        // A partial object: keys left out of it are not compared.
        const char* expected; // the keys the case is about
    };
    // Taxonomy outranks the stored class: the first case's fox is stored as "bird" but counts as
    // mammal. Its photo still has a box to review, so no validated image is counted. "Corvus sp."
    // names no species, so it adds images and detections but nothing to speciesFound. A validated
    // taxonomy is trimmed and wins over the candidates; if it cannot be parsed, the top
    // candidate's Aves decides, even under a fox's name. A damaged list still leaves one
    // detection, without class or species.
    const Case cases[] = {
        {"unlabelled detection to review beside a validated one",
         1,
         {{0,
           {{"state", "to_review"},
            {"candidates", one_candidate("Pica", "pica", "Aves", "Corvidae", false)}}},
          {0,
           {{"state", "validated"}, {"validated_species", "Vulpes vulpes"}, {"candidates", FOX}}}},
         R"({"classCounts": {"mammal": 1}, "classImagesValidated": {}, "speciesFound": 2,
             "sectionSpecies": {"bird": 1, "mammal": 1}, "sectionQueueValidated": {}})"},
        {"rank-level name",
         2,
         {{0,
           {{"state", "validated"}, {"validated_species", "Corvus sp."}, {"candidates", MAGPIE}}},
          {1,
           {{"state", "validated"}, {"validated_species", "Corvus sp."}, {"candidates", MAGPIE}}}},
         R"({"sectionSpecies": {}, "sectionImages": {"bird": 2}, "sectionDetections": {"bird": 2},
             "speciesFound": 0, "classImagesValidated": {"bird": 2}, "classValidated": {"bird": 2}})"},
        {"validated taxonomy that is not JSON votes with the top candidate",
         1,
         {{0,
           {{"state", "validated"},
            {"validated_species", "Vulpes vulpes"},
            {"validated_taxonomy", "{not json"},
            {"candidates", MAGPIE}}}},
         R"({"sectionSpecies": {"bird": 1}, "sectionFamilies": {"bird": 1}})"},
        {"a validated taxonomy with a class votes with it",
         1,
         {{0,
           {{"state", "validated"},
            {"validated_species", "Vulpes vulpes"},
            {"validated_taxonomy", R"({"class": " Mammalia ", "family": "Canidae"})"},
            {"candidates", MAGPIE}}}},
         R"({"sectionSpecies": {"mammal": 1}, "classCounts": {"mammal": 1}})"},
        {"floor: below never, without a confidence always",
         2,
         {{0, {{"state", "to_review"}, {"candidates", MAGPIE}, {"rtdetr_confidence", 0.2}}},
          {1, {{"state", "to_review"}, {"candidates", FOX}, {"rtdetr_confidence", std::nullopt}}}},
         R"({"classCounts": {"mammal": 1}, "classImagesToReview": {"mammal": 1},
             "sectionQueueToReview": {"mammal": 1}, "images": 1, "analyzed": 2})"},
        {"raw detector label without a section",
         1,
         {{0,
           {{"state", "to_review"},
            {"candidates", R"j([{"label": "Procyon lotor (Raccoon)"}])j"},
            {"animal_class", "raccoon"}}}},
         R"({"classCounts": {"raccoon": 1}, "classSpecies": {"raccoon": 1},
             "sectionQueueImages": {}, "sectionSpecies": {"aquatic": 1}})"},
        {"a damaged candidate list reads as no candidates",
         1,
         {{0, {{"state", "to_review"}, {"candidates", "[{not json"}, {"animal_class", "bird"}}}},
         R"({"classCounts": {}, "sectionSpecies": {}, "detections": 1})"},
    };
    db::Connection conn = stats_tests::migrated();
    for (const Case& c : cases) {
        std::vector<std::int64_t> photos;
        for (int p = 0; p < c.photos; ++p)
            photos.push_back(add_photo(
                conn, {{"lr_id", std::string(c.name) + std::to_string(p)}, {"catalog", c.name}}));
        for (const Detection& d : c.detections) {
            Columns columns = d.columns;
            // Looks for the column, not for a value: the floor case passes an explicit null, which
            // must reach the store and not be replaced by 0.9.
            const bool has_conf = std::any_of(columns.begin(), columns.end(), [](const auto& col) {
                return col.first == "rtdetr_confidence";
            });
            if (!has_conf) columns.emplace_back("rtdetr_confidence", 0.9);
            if (std::none_of(columns.begin(), columns.end(),
                             [](const auto& col) { return col.first == "animal_class"; }))
                columns.emplace_back("animal_class", "bird");
            // The index is not checked, so a case must keep it below its number of photos.
            add_detection(conn, photos[d.photo], columns);
        }
    }
    // A photo outside every case. Counted by mistake, it would raise the floor case's "analyzed"
    // from 2 to 3.
    add_photo(conn, {{"lr_id", "elsewhere"}, {"catalog", "other"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With this floor the confidence of 0.2 is dropped and the missing one kept, which leaves
        // 1 image out of 2 photos.
        auto body = server::catalog_stats_value(conn, c.name, 0.5f);
        // Must come before the body is read, and it ends the whole test, so later cases are not
        // run after a failure.
        ASSERT_TRUE(body) << body.error().message;
        const auto expected = nlohmann::json::parse(c.expected);
        // A key missing from the body reads as null here and so fails the comparison instead of
        // passing unnoticed.
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ((*body)[key], value) << key;
        EXPECT_EQ((*body)["catalog"], c.name);
        EXPECT_FALSE(body->contains("topSpecies"));
        EXPECT_FALSE(body->contains("countryCounts"));
    }
}

TEST(StatsScan, AChainNeedsAKingdomOrASpecies) {
    db::Connection conn = stats_tests::migrated();
    const auto photo = add_photo(conn, {{"lr_id", "p"}});
    // Its taxonomy has a class but neither kingdom nor species, so it must leave no chain.
    add_detection(conn, photo,
                  {{"state", "to_review"},
                   {"animal_class", "bird"},
                   {"candidates", R"([{"label": "Bird", "taxonomy": {"class": "Aves"}}])"}});
    add_detection(conn, photo,
                  {{"state", "validated"},
                   {"animal_class", "bird"},
                   {"validated_species", "Pica pica"},
                   {"candidates", MAGPIE}});
    auto scan = server::stats_scan_scoped(conn, std::nullopt, 0.5f);
    ASSERT_TRUE(scan) << scan.error().message;
    // Guards the index below and shows that the first detection added no tally.
    ASSERT_EQ(scan->chain_tallies.size(), 1u);
    // The two empty ranks are those the candidate's taxonomy leaves out. The last rank holds the
    // full name, though the taxonomy stores only the epithet "pica".
    EXPECT_EQ(
        scan->chain_tallies[0],
        (server::ChainTally{{"Animalia", "", "Aves", "", "Corvidae", "Pica", "Pica pica"}, 1, 0}));
}

TEST(StatsValue, EmptyStoreGivesZerosAndEmptyObjects) {
    db::Connection conn = stats_tests::migrated();
    auto body = server::stats_value(conn, 0.5f);
    ASSERT_TRUE(body) << body.error().message;
    // Compared as a whole. The route's answer has four keys more, which are not made here:
    // located, modelReady, sessions and version.
    EXPECT_EQ(*body, nlohmann::json::parse(R"({
        "analyzed": 0, "classCounts": {}, "classImages": {}, "classImagesToReview": {},
        "classImagesValidated": {}, "classSpecies": {}, "classValidated": {},
        "countryCounts": {}, "detections": 0, "images": 0, "imagesToReview": 0,
        "sectionDetections": {}, "sectionFamilies": {}, "sectionImages": {},
        "sectionQueueImages": {}, "sectionQueueToReview": {}, "sectionQueueValidated": {},
        "sectionSpecies": {}, "speciesFound": 0, "topSpecies": [], "validated": 0,
        "validatedPhotos": 0, "waiting": 0, "waitingSpecies": 0, "withoutAnimals": 0})"));
}

TEST(StatsValue, TopSpeciesAreTheFiveMostValidatedAndCountriesCountKeptDetections) {
    db::Connection conn = stats_tests::migrated();
    const auto fr = add_photo(conn, {{"lr_id", "fr"}, {"country", "France"}});
    const auto ke = add_photo(conn, {{"lr_id", "ke"}, {"country", "Kenya"}});
    const auto none = add_photo(conn, {{"lr_id", "none"}});
    // validated counts: Ardea 3, Bubo/Circus/Pica 2 (by name), Erithacus 1, Sitta 1 (sixth).
    const std::pair<const char*, int> validated[] = {
        {"Pica pica", 2}, {"Ardea cinerea", 3},  {"Circus hudsonius", 2},
        {"Bubo bubo", 2}, {"Sitta europaea", 1}, {"Erithacus rubecula", 1}};
    // All rows carry the magpie's candidates, so six different species can only come from the
    // validated names. They add up to 11 detections in France.
    for (const auto& [name, count] : validated)
        for (int k = 0; k < count; ++k)
            add_detection(conn, fr,
                          {{"state", "validated"},
                           {"validated_species", name},
                           {"animal_class", "bird"},
                           {"candidates", MAGPIE}});
    for (int k = 0; k < 10; ++k) // seen often, never validated
        add_detection(conn, ke,
                      {{"state", "to_review"}, {"animal_class", "mammal"}, {"candidates", FOX}});
    // A rejected detection must not raise Kenya's count from 10 to 11.
    add_detection(conn, ke,
                  {{"state", "rejected"}, {"animal_class", "mammal"}, {"candidates", FOX}});
    // A photo without a country adds to no entry, and no blank key appears for it.
    add_detection(conn, none,
                  {{"state", "to_review"}, {"animal_class", "mammal"}, {"candidates", FOX}});

    auto body = server::stats_value(conn, 0.5f);
    ASSERT_TRUE(body) << body.error().message;
    // Equal counts are ordered by name, so Erithacus takes the fifth place and Sitta falls out.
    // The fox, with the most detections, is absent because none of them is validated.
    EXPECT_EQ((*body)["topSpecies"], nlohmann::json::parse(R"([
        {"count": 3, "species": "Ardea cinerea"}, {"count": 2, "species": "Bubo bubo"},
        {"count": 2, "species": "Circus hudsonius"}, {"count": 2, "species": "Pica pica"},
        {"count": 1, "species": "Erithacus rubecula"}])"));
    // The six validated species and the fox, which counts although it is still to review.
    EXPECT_EQ((*body)["speciesFound"], 7);
    EXPECT_EQ((*body)["countryCounts"].dump(), R"({"France":11,"Kenya":10})");
}

} // namespace
