// Groups to sections and the section tallies of species keys and groups.
#include "desktop/store_views/stats_sections.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Checks the step from group names to sections and the tallies built on it. Inputs owns the
// containers; tally() hands them to tally_sections and writes the outcome into one JSON object, so
// a test compares the complete output at once. The species, family, image and detection tallies
// follow the section each species is voted into, while the queue tallies follow the groups of the
// photos.
TEST(SectionForGroup, MapsTheSixGroupsExactly) {
    struct Case {
        const char* group;
        std::optional<std::string_view> section;
    };
    // Matching is exact, including case. A section name is not itself a group name: "reptiles"
    // leads to "reptile", but "reptile" leads nowhere. Reptiles and amphibians share one section.
    static const Case cases[] = {
        {"bird", "bird"},        {"mammal", "mammal"},      {"insect", "insect"},
        {"reptiles", "reptile"}, {"amphibian", "reptile"},  {"marine animals", "aquatic"},
        {"Bird", std::nullopt},  {"reptile", std::nullopt}, {"amphibians", std::nullopt},
        {"", std::nullopt},      {"fish", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::section_for_group(c.group), c.section) << c.group;
}

/// The inputs of `tally_sections`, owned.
struct Inputs {
    std::unordered_map<std::string, std::int64_t> species_detections;
    std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> species_votes;
    // May lack a species; that species then adds nothing to the family tally.
    std::unordered_map<std::string, std::string> species_family;
    std::unordered_map<std::string, server::PhotoSet> species_photos;
    std::unordered_map<std::string, server::PhotoSet> class_images;
    std::unordered_map<std::string, server::PhotoSet> class_images_to_review;
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> photo_groups;
    std::unordered_map<std::int64_t, bool> photo_has_unvalidated;

    // The arguments are matched by position, and three of them have the same type, so swapping two
    // photo-set maps would still compile and give wrong tallies.
    nlohmann::json tally() const {
        nlohmann::json out = nlohmann::json::object();
        server::section_json(
            server::tally_sections({species_detections, species_votes, species_family,
                                    species_photos, class_images, class_images_to_review,
                                    photo_groups, photo_has_unvalidated}))
            .write_to(out);
        return out;
    }
};

TEST(TallySections, EachSpeciesGoesToItsMostVotedSection) {
    struct Case {
        const char* name;
        std::unordered_map<std::string, std::int64_t> votes;
        const char* section;
    };
    // At 3 to 3 bird wins over mammal, whatever order the unordered map yields. A species without
    // votes still gets a section, aquatic.
    static const Case cases[] = {
        {"tie 3/3", {{"mammal", 3}, {"bird", 3}}, "bird"},
        {"mammal 2, bird 1", {{"mammal", 2}, {"bird", 1}}, "mammal"},
        {"no vote", {}, "aquatic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.species_detections["Pica pica"] = 4;
        // Leaves the species out of the vote map altogether when the case has no votes, instead of
        // storing an empty entry.
        if (!c.votes.empty()) in.species_votes["Pica pica"] = c.votes;
        in.species_family["Pica pica"] = "Corvidae";
        in.species_photos["Pica pica"] = {1, 2};
        const std::string s = c.section;
        EXPECT_EQ(in.tally(),
                  (nlohmann::json{{"sectionSpecies", {{s, 1}}},
                                  {"sectionFamilies", {{s, 1}}},
                                  {"sectionImages", {{s, 2}}},
                                  {"sectionDetections", {{s, 4}}},
                                  {"sectionQueueImages", nlohmann::json::object()},
                                  {"sectionQueueToReview", nlohmann::json::object()},
                                  {"sectionQueueValidated", nlohmann::json::object()}}));
    }
}

TEST(TallySections, RankLevelNamesAndGroupLedTallies) {
    Inputs in;
    // "Corvus sp." names a genus, not a species, so it is left out of the species tally. Its
    // detections and photos still count: 2 + 1 = 3 detections, and {1, 2} with {3} makes 3 photos.
    in.species_detections = {{"Corvus sp.", 2}, {"Pica pica", 1}};
    in.species_votes = {{"Corvus sp.", {{"bird", 2}}}, {"Pica pica", {{"bird", 1}}}};
    in.species_photos = {{"Corvus sp.", {1, 2}}, {"Pica pica", {3}}};
    // "raccoon" belongs to no section, so photo 4 appears in no queue tally. Photo 3 is in two
    // groups and counts once in each section.
    in.class_images = {{"bird", {1, 2, 3}}, {"mammal", {3}}, {"raccoon", {4}}};
    in.class_images_to_review = {{"bird", {2}}};
    in.photo_groups = {{1, {"bird"}}, {2, {"bird"}}, {3, {"bird", "mammal"}}, {4, {"raccoon"}}};
    // Photos 1 and 3 have nothing unvalidated, which gives bird 2 and mammal 1 as validated; photo
    // 2 is the one left to review.
    in.photo_has_unvalidated = {{1, false}, {2, true}, {3, false}, {4, false}};
    EXPECT_EQ(in.tally(), nlohmann::json::parse(R"({
        "sectionSpecies": {"bird": 1}, "sectionFamilies": {},
        "sectionImages": {"bird": 3}, "sectionDetections": {"bird": 3},
        "sectionQueueImages": {"bird": 3, "mammal": 1}, "sectionQueueToReview": {"bird": 1},
        "sectionQueueValidated": {"bird": 2, "mammal": 1}})"));
    // With no input the seven keys are still written, each with an empty object.
    EXPECT_EQ(Inputs{}.tally(), nlohmann::json::parse(R"({
        "sectionSpecies": {}, "sectionFamilies": {}, "sectionImages": {},
        "sectionDetections": {}, "sectionQueueImages": {}, "sectionQueueToReview": {},
        "sectionQueueValidated": {}})"));
}

} // namespace
