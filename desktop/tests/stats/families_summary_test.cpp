// The families summary from the database: one group per species by majority, rank-level names,
// the totals over chosen groups, awkward candidate lists and a failing statement.
#include "desktop/stats/families_summary.hpp"

#include "core/species_current/species_current.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/stats/families_routes.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace families_summary_test {
namespace {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

const collections::GearGroupMap& bird_mammal() {
    // Built once and kept until the program ends, so the reference stays valid as a default
    // argument. Reptilia is left out: a class without an entry forms a group under its own
    // lower-cased name.
    static const auto groups =
        collections::GearGroupMap::from_json(R"({"cls":{"aves":"bird","mammalia":"mammal"}})");
    return groups;
}

// A failed summary is recorded and yields JSON null, so the caller's comparison fails as well
// instead of dereferencing an error.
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
    // The two lists differ in the class alone; genus and species agree, which makes them one
    // species with conflicting groups.
    const std::string as_bird = stats_tests::one_candidate("Ambigua", "dubia", "Aves", "X");
    const std::string as_mammal = stats_tests::one_candidate("Ambigua", "dubia", "Mammalia", "X");
    // With 2 and 3, rounds 0 and 1 store the bird list and rounds 2 to 4 the mammal list.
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
    // At 2 against 3 all five detections move to mammal, the two filed under Aves included. At 2
    // against 2 the species goes to bird, the first of the two groups by name.
    static const Case cases[] = {
        {2, 3, R"({"detections":{"mammal":5},"photos":{"mammal":5},"species":{"mammal":1},
                   "totalPhotos":5,"totalSpecies":1})"},
        {2, 2, R"({"detections":{"bird":4},"photos":{"bird":4},"species":{"bird":1},
                   "totalPhotos":4,"totalSpecies":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // A fresh store for each case, or the detections of the first would shift the majority in
        // the second.
        auto conn = stats_tests::migrated();
        one_species_in_two_classes(conn, c.birds, c.mammals);
        EXPECT_EQ(summary(conn), nlohmann::json::parse(c.expected));
    }
}

TEST(FamiliesSummary, DetectionsOfOnePhotoCountItOnce) {
    // Each photo: its detections of one tit, as (detector class, candidate list); the candidate's
    // class Aves is the group whatever the detector says, padded or not.
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    // Without trimming, " Aves " would miss the map's "aves" entry. The last case mixes both
    // spellings on one photo: 3 detections in all, on 2 photos, in one group.
    const std::string padded = stats_tests::one_candidate("Parus", "major", " Aves ", "Paridae");
    using Detection = std::pair<std::string, std::string>;
    struct Case {
        std::vector<std::vector<Detection>> photos;
        const char* expected;
    };
    const Case cases[] = {
        {{{{"bird", tit}, {"bird", tit}}},
         R"({"detections":{"bird":2},"photos":{"bird":1},"species":{"bird":1},
             "totalPhotos":1,"totalSpecies":1})"},
        {{{{"bird", tit}, {"bird", tit}}, {{"bird", tit}}},
         R"({"detections":{"bird":3},"photos":{"bird":2},"species":{"bird":1},
             "totalPhotos":2,"totalSpecies":1})"},
        {{{{"bird", tit}, {"mammal", tit}, {"bird", tit}}, {{"mammal", tit}}},
         R"({"detections":{"bird":4},"photos":{"bird":2},"species":{"bird":1},
             "totalPhotos":2,"totalSpecies":1})"},
        {{{{"bird", tit}, {"bird", padded}}, {{"bird", padded}}},
         R"({"detections":{"bird":3},"photos":{"bird":2},"species":{"bird":1},
             "totalPhotos":2,"totalSpecies":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto conn = stats_tests::migrated();
        for (const auto& detections : c.photos) {
            // One photo for each inner list, shared by its detections: in the third case 3
            // detections on the first photo and 1 on the second give 4 detections but 2 photos.
            const auto photo = add_photo(conn, {});
            for (const auto& [cls, candidates] : detections)
                add_detection(conn, photo,
                              {{"candidates", candidates},
                               {"animal_class", cls},
                               {"rtdetr_confidence", 0.9}});
        }
        EXPECT_EQ(summary(conn), nlohmann::json::parse(c.expected));
    }
}

TEST(FamiliesSummary, TotalsRankLevelNamesAndWhatIsLeftOut) {
    auto conn = stats_tests::migrated();
    // Holds a bird and a mammal, so it counts in the photos of both groups. These add up to 2 + 1
    // + 1 = 4, while the total is 3.
    const auto shared = add_photo(conn, {});
    const auto lizard_photo = add_photo(conn, {});
    const auto crow_photo = add_photo(conn, {});
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const std::string fox = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");
    const std::string lizard = stats_tests::one_candidate("Lacerta", "viridis", "Reptilia", "L");
    // A rank-level name adds a detection and a photo to its group but no species, hence bird has 2
    // detections and 1 species.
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
    // Names are trimmed and blank ones dropped, but case matters, so "Bird" matches nothing. A
    // lone comma is a filter that names no group and gives 0, unlike the empty value, which gives
    // the full 3. For "bird, mammal" the species are the tit and the fox, the photos the shared
    // one and the crow's.
    static const Case cases[] = {
        {"bird, mammal", 2, 2}, // the shared photo counts once
        {" mammal ,,", 1, 1},
        {"Bird", 0, 0},
        {",", 0, 0},
        {"", 3, 3}, // an empty value is no filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tot_groups);
        // The text goes through the parameter's own parser, so splitting and trimming are tested
        // along with the totals.
        const auto totals =
            summary(conn, server::total_groups_param({{"tot_groups", c.tot_groups}}));
        EXPECT_EQ(totals["totalSpecies"], c.species);
        EXPECT_EQ(totals["totalPhotos"], c.photos);
    }

    // Without the user's groups, groups are the lower-cased classes.
    EXPECT_EQ(summary(conn, std::nullopt, {})["species"],
              nlohmann::json::parse(R"({"aves":1,"mammalia":1,"reptilia":1})"));
}

/// A store of awkward lists: damaged JSON in either list, "null" and "[]", lists without a label
/// or a genus, a tie for the top place under a former name, validated names with and without a
/// state, padded or with a form, validated taxonomies lacking the family or damaged, a
/// rank-level name, and rows counted nowhere.
class AwkwardFamilyLists : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> none;
        // Adds the confidence to every row, so none drops out by the floor; callers must not give
        // that column themselves.
        auto det = [&](std::int64_t photo, Columns columns) {
            columns.emplace_back("rtdetr_confidence", 0.9);
            add_detection(conn_, photo, std::move(columns));
        };
        // All photos share catalog and time, which lets the test set a photo condition that
        // excludes none of them.
        auto photo = [&] {
            return add_photo(conn_, {{"catalog", "Trips"}, {"captured_at", "2024-05-01 10:00:00"}});
        };
        const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
        const std::string fox = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "C");
        // The raw strings need the j delimiter because a label ending in a parenthesis and a quote
        // would close a plain one. Both candidates have 0.5, so their order in the list decides.
        const std::string tie =
            R"j([{"label":"Pica pica (Magpie)","confidence":0.5,"taxonomy":{"class":"Aves",)j"
            R"j("family":"Corvidae","genus":"Pica","species":"pica"}},{"label":"Vulpes vulpes",)j"
            R"j("confidence":0.5,"taxonomy":{"class":"Mammalia","family":"Canidae",)j"
            R"j("genus":"Vulpes","species":"vulpes"}}])j";
        // Cut off in the middle. The name in it is legible, yet it must not be counted.
        const std::string bad = R"j([{"label":"Parus major")j";
        const std::string corvid = R"j({"class":"Aves","family":"Corvidae"})j";

        const auto shared = photo();
        det(shared, {{"candidates", tie}});
        // An empty geo list gives way to the classifier's, so this fox counts as a mammal.
        det(shared, {{"candidates", fox}, {"candidates_geo", "[]"}});
        // A damaged geo list does not give way: if the tit beneath it counted, "tits" would have 2
        // detections instead of 1.
        det(shared, {{"candidates", tit}, {"candidates_geo", bad}, {"animal_class", "bird"}});
        const auto magpie = photo();
        // The validated name and taxonomy carry this row alone, as its list cannot be read.
        det(magpie, {{"candidates", bad},
                     {"state", "validated"},
                     {"validated_species", "Pica serica"},
                     {"validated_taxonomy", corvid}});
        // "Pica pica" is counted under its current name, so this row, the one before it and the
        // first on the shared photo are one species: 3 detections on 2 photos.
        det(magpie, {{"candidates", tie}});
        // The name comes from genus and species, as there is no label. Paridae leads to "tits"
        // although the class Aves maps to "bird": the family entry goes before the class entry.
        det(photo(), {{"candidates", R"j([{"taxonomy":{"class":"Aves","family":"Paridae",)j"
                                     R"j("genus":"Parus","species":"major"}}])j"}});
        // There is no taxonomy here, so the detector's class supplies the group.
        det(photo(), {{"candidates", R"j([{"label":" Sitta europaea (Nuthatch)"}])j"},
                      {"animal_class", "bird"}});
        // The validated name and its taxonomy win over the fox even without a state; otherwise
        // this would be a mammal.
        det(photo(), {{"candidates", fox},
                      {"state", none},
                      {"validated_species", "\u00a0Corvus corax (Raven) "},
                      {"validated_taxonomy", corvid}});
        // The family borrowed from the tit makes this row's own group "tits", in spite of
        // Mammalia. The next row puts the same species in "mammal", and the tie of 1 to 1 goes to
        // "mammal", first by name though stored second. Both rows therefore count there.
        det(photo(), {{"candidates", tit},
                      {"state", "validated"},
                      {"validated_species", "Lutra lutra (Otter)"},
                      {"validated_taxonomy", R"j({"class":"Mammalia"})j"}});
        // The damaged taxonomy leaves the fox's class to decide. The form does not make a second
        // species: the mammals are the fox and Lutra lutra.
        det(photo(), {{"candidates", fox},
                      {"state", "overridden"},
                      {"validated_species", "Lutra lutra"},
                      {"validated_form", "Lutra lutra lutra"},
                      {"validated_taxonomy", "{bad"}});
        det(photo(), {{"candidates", "null"},
                      {"state", "validated"},
                      {"validated_species", "Bubo bubo"},
                      {"validated_taxonomy", R"j({"class":"Aves","family":"Strigidae"})j"}});
        // The seventh bird detection, on the sixth bird photo, without adding to the 4 bird
        // species.
        det(photo(), {{"candidates", R"j([{"label":"Corvus sp.","taxonomy":{"class":"Aves"}}])j"}});
        // Counted nowhere: no name at all, damaged without a validated name, rejected.
        const auto nowhere = photo();
        det(nowhere, {{"candidates", R"j([{"taxonomy":{"class":"Aves"}}])j"}});
        // The detector's class alone is not enough for this summary, whereas the gear summary
        // still counts such a detection under its group, with no species.
        det(nowhere, {{"candidates", bad}, {"animal_class", "bird"}});
        det(nowhere, {{"candidates", "[]"}, {"candidates_geo", "null"}});
        det(nowhere, {{"candidates", tit}, {"state", "rejected"}});

        // The map is shared by the whole process and not held in the test's store, so it has to be
        // taken back afterwards.
        species_current::install(species_current::CurrentMap::from_rows(
            {{.old_name = "Pica pica", .current_name = "Pica serica"}}));
    }

    // Runs even after a fatal assertion in the test body, so the renaming does not reach later
    // tests in the same process.
    void TearDown() override { species_current::install(species_current::CurrentMap{}); }

    // Returns the dumped text, which makes the comparison exact down to the order of keys;
    // nlohmann::json sorts them by name. A failure gives an empty text, which equals no expected
    // value.
    std::string summary(const std::map<std::string, std::string>& params,
                        const std::optional<std::set<std::string>>& total_groups) {
        auto body = server::families_summary_value_with(
            conn_, server::CardScope::from_params(params), 0.5f, groups_, total_groups);
        if (!body) ADD_FAILURE() << body.error().message;
        return body ? body->dump() : std::string();
    }

    db::Connection conn_ = stats_tests::migrated();
    // Holds a family entry beside the class entries, so rows of one class can land in different
    // groups.
    collections::GearGroupMap groups_ = collections::GearGroupMap::from_json(
        R"j({"cls":{"aves":"bird","mammalia":"mammal"},"fam":{"paridae":"tits"}})j");
};

// The group photos add up to 6 + 3 + 1 = 10 against a total of 9, since the shared photo is in
// both bird and mammal. Species add up exactly, 4 + 2 + 1 = 7, as each belongs to one group.
TEST_F(AwkwardFamilyLists, SummaryOfEachKindOfList) {
    // The first of two equal candidates meets the validated name under the current name; a
    // damaged geo list hides the classifier's; the validated name counts whatever the state;
    // a validated taxonomy without family takes the top candidate's.
    const std::string all = R"j({"detections":{"bird":7,"mammal":3,"tits":1},)j"
                            R"j("photos":{"bird":6,"mammal":3,"tits":1},)j"
                            R"j("species":{"bird":4,"mammal":2,"tits":1},)j"
                            R"j("totalPhotos":9,"totalSpecies":7})j";
    struct Case {
        std::map<std::string, std::string> params;
        std::optional<std::set<std::string>> total_groups;
        std::string expected;
    };
    // Chosen groups narrow the totals and leave the three maps whole. For mammal and tits the 4
    // photos are the shared one, the two with Lutra lutra and the one with Parus major; the 3
    // species are those two and the fox.
    const Case cases[] = {
        {{}, std::nullopt, all},
        // A photo condition that keeps every photo: the same answer by the other form of the join.
        {{{"from", "2024-05-01"}, {"catalog", "Trips"}}, std::nullopt, all},
        {{},
         std::set<std::string>{"mammal", "tits"},
         R"j({"detections":{"bird":7,"mammal":3,"tits":1},"photos":{"bird":6,"mammal":3,)j"
         R"j("tits":1},"species":{"bird":4,"mammal":2,"tits":1},"totalPhotos":4,)j"
         R"j("totalSpecies":3})j"},
        {{{"catalog", "Elsewhere"}},
         std::nullopt,
         R"j({"detections":{},"photos":{},"species":{},"totalPhotos":0,"totalSpecies":0})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(summary(c.params, c.total_groups), c.expected);
    }
}

TEST(FamiliesSummary, EmptyScopeAndFailingStatement) {
    auto conn = stats_tests::migrated();
    EXPECT_EQ(summary(conn), nlohmann::json::parse(R"({"detections":{},"photos":{},"species":{},
                                                      "totalPhotos":0,"totalSpecies":0})"));
    // Must follow the summary above, which needs the table intact.
    stats_tests::break_detections(conn);
    // Called directly because the helper would report the expected error as a test failure.
    auto failed = server::families_summary_value_with(conn, server::CardScope::from_params({}),
                                                      0.5f, {}, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("candidates"), std::string::npos)
        << failed.error().message;
}

} // namespace
} // namespace families_summary_test
