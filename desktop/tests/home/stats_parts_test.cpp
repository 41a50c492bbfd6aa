// The statistics bodies from hand-written facts: the empty body, an unknown catalog, section
// votes and their ties, rank-level keys and a detection without photo row.
#include "desktop/home/home_index/home_index_agg.hpp"
#include "desktop/home/home_index/stats_facts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace stats_parts_test {
using namespace server::home_index;

/// One fact row; texts are interned, empty ones stand for no value.
struct Row {
    // Photo number as in the facts. Whether the row counts as having a photo is told by
    // FACT_HAS_PHOTO in `flags`, not by this number.
    std::uint32_t photo;
    std::uint8_t flags;
    // Fills both the species and the species key.
    std::string key;
    // This row's vote for the section of its key; rows with the same key may disagree.
    std::uint8_t section;
    std::string group = "bird";
    std::string catalog = "Main";
};

// Facts are parallel columns, so each row must push exactly one value to each of them; a column
// left out would shift or end early against the others.
StatsFacts facts_of(const std::vector<Row>& rows) {
    StatsFacts f = StatsFacts::empty(1);
    // Equal texts get the same id, which is what lets rows be grouped by key, group or catalog.
    auto id = [&](const std::string& text) {
        return text.empty() ? NO_STR : f.strs.intern_str(text);
    };
    for (const Row& r : rows) {
        f.det_photo.push_back(r.photo);
        // NaN stands for no confidence: each ordered comparison with the threshold is false.
        f.det_conf.push_back(std::nanf(""));
        f.fact_flags.push_back(r.flags);
        f.catalog.push_back(id(r.catalog));
        f.country.push_back(NO_STR);
        f.group.push_back(id(r.group));
        f.species.push_back(id(r.key));
        f.species_key.push_back(id(r.key));
        f.section.push_back(r.section);
        f.family.push_back(NO_STR);
        f.tax_chain.push_back(NO_STR);
        f.chain_species.push_back(NO_STR);
    }
    // These totals are fixed and independent of `rows`. "Side" has 4 photos and no row, which
    // separates figures taken from photos from those taken from detections.
    f.photo_total = 3;
    f.catalog_photos["Main"] = 3;
    f.catalog_photos["Side"] = 4;
    return f;
}

// The flags of an ordinary row. The orphan below spells out the same set without FACT_HAS_PHOTO.
constexpr std::uint8_t SEEN = FACT_HAS_PHOTO | FACT_IDENTIFIED | FACT_NAMED | FACT_TO_REVIEW;

// Walks whatever keys the body has, so a new key is covered too: a number must be 0, and anything
// else an empty object, except the `topSpecies` array.
TEST(StatsParts, EmptyFactsGiveZerosAndEmptyObjects) {
    const auto body = server::home_index::stats_value(StatsFacts::empty(1), 0.5f);
    for (const auto& [key, value] : body.items()) {
        if (value.is_number())
            EXPECT_EQ(value, 0) << key;
        else if (key == "topSpecies")
            EXPECT_EQ(value, nlohmann::json::array());
        else
            EXPECT_EQ(value, nlohmann::json::object()) << key;
    }
    const auto side = server::home_index::catalog_stats_value(facts_of({{0, SEEN, "Pica pica", 1}}),
                                                              "Side", 0.5f);
    EXPECT_EQ(side["images"], 0);
    // The 4 comes from `catalog_photos`, while `images` stays 0 because the only row lies in
    // "Main".
    EXPECT_EQ(side["analyzed"], 4);
    EXPECT_EQ(side["catalog"], "Side");
    EXPECT_FALSE(side.contains("topSpecies"));
}

TEST(StatsParts, SectionVotesTiesRankLevelKeysAndOrphans) {
    const auto facts = facts_of({
        {0, SEEN, "Tied bird mammal", 1},
        {0, SEEN, "Tied bird mammal", 2},
        {1, SEEN, "Tied insect reptile", 3},
        {1, SEEN, "Tied insect reptile", 4},
        {1, SEEN, "No section", 0},
        {2, SEEN, "Corvus sp.", 1},
        // Without photo row: tallied by group and section, counted nowhere else.
        {9, FACT_IDENTIFIED | FACT_NAMED | FACT_TO_REVIEW, "Orphan", 2, "mammal", ""},
    });
    const auto body = server::home_index::stats_value(facts, 0.5f);
    // "Corvus sp." names no species, so bird counts one species although two keys belong to it.
    EXPECT_EQ(body["sectionSpecies"],
              (nlohmann::json{{"aquatic", 1}, {"bird", 1}, {"insect", 1}, {"mammal", 1}}));
    // Detections follow the section their key won, not their own vote. Bird gets 3: both rows of
    // the bird and mammal tie, plus "Corvus sp.". The tie of sections 3 and 4 puts both its rows
    // under insect, and the key with section 0 ends up under aquatic.
    EXPECT_EQ(body["sectionDetections"],
              (nlohmann::json{{"aquatic", 1}, {"bird", 3}, {"insect", 2}, {"mammal", 1}}));
    EXPECT_EQ(body["speciesFound"], 4);
    EXPECT_EQ(body["images"], 3);
    // Seven rows less the orphan.
    EXPECT_EQ(body["detections"], 6);
    EXPECT_EQ(body["classCounts"], (nlohmann::json{{"bird", 6}, {"mammal", 1}}));
    // Bird is seen on photos 0, 1 and 2. The orphan still adds one image to its own group,
    // although `images` above leaves it out.
    EXPECT_EQ(body["classImages"], (nlohmann::json{{"bird", 3}, {"mammal", 1}}));
    // Without a catalog the orphan is tallied; with one it is not.
    EXPECT_EQ(server::home_index::catalog_stats_value(facts, "Main", 0.5f)["classCounts"],
              (nlohmann::json{{"bird", 6}}));
}

} // namespace stats_parts_test
