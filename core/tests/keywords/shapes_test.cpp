// Keyword shapes of a photo and the names of its species in every language.
#include "core/keyword_rewrite/shapes.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/keywords/keyword_store.hpp"
#include "core/tests/keywords/keywords_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace shapes_test {

using keyword_rewrite::Segments;
using keywords_test::DetectionRow;

// Tests membership alone: order, duplicates and extra entries go unnoticed, so the tests using it
// pin the shapes that must be present and not the complete list.
template <class T>
bool listed(const std::vector<T>& list, const T& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// GoogleTest builds a new fixture object for each test, so both tests can use photo "lr-1" without
// seeing each other's detections.
class KeywordShapes : public keywords_test::KeywordFixture {
protected:
    keywords_test::KeywordStore store;
    const std::string tit = keywords_test::great_tit_candidates();
};

TEST_F(KeywordShapes, ChainsGenusShapeAndLeaves) {
    const auto photo = store.photo("lr-1");
    // A validated species is enough to produce shapes, even though nothing has been written yet.
    store.detection(photo, {.candidates = tit, .validated_species = "Parus major", .written = false});
    // The names are collected first because shapes_for_photo takes them as an argument; the
    // photo's binomials decide which species are looked up.
    const auto names = keyword_rewrite::common_names_all_langs(&db(), keyword_rewrite::binomials_of(store.conn(), {photo}));
    auto shapes = keyword_rewrite::shapes_for_photo(store.conn(), photo, &db(), "en", names);
    // The shared prefix already ends in the genus, so the genus chain has seven segments ending in
    // "Parus", "Parus", and the species chain ends in "Parus", "Parus major".
    const Segments upper{"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae", "Parus"};
    Segments genus = upper, species = upper;
    genus.push_back("Parus");
    species.push_back("Parus major");
    EXPECT_TRUE(listed(shapes.chains, genus));
    EXPECT_TRUE(listed(shapes.chains, species));
    // The language passed is "en", yet the leaves must also hold the French, German and scientific
    // names.
    for (const char* leaf : {"Great Tit", "Mésange charbonnière", "Kohlmeise", "Parus major"})
        EXPECT_TRUE(listed(shapes.leaves, std::string(leaf))) << leaf;
    // Simple shapes: every alias of the bird group over order and family.
    EXPECT_TRUE(listed(shapes.groups, Segments{"Oiseaux", "Passeriformes", "Paridae"}) ||
                listed(shapes.groups, Segments{"Oiseaux", "Passereaux", "Paridés"}));
    EXPECT_TRUE(listed(shapes.groups, Segments{"bird", "Passeriformes", "Paridae"}));

    // Nothing decided or written: no shapes.
    const auto other = store.photo("lr-2");
    // Same candidates as the first photo, but still to review and without a validated species:
    // candidates alone must not yield shapes, even when the names map passed in has entries.
    store.detection(other, {.candidates = tit, .state = "to_review", .written = false});
    EXPECT_EQ(keyword_rewrite::shapes_for_photo(store.conn(), other, &db(), "en", names), keyword_rewrite::WrenloShapes{});
}

TEST_F(KeywordShapes, TwoSegmentSimpleLineageAndBreed) {
    const auto photo = store.photo("lr-1");
    // Without taxonomy, a candidate with a class alone gives a group label over the leaf.
    const auto mystery = keywords_test::candidates_of("Ignotus ignotus", "Mystery Bird", {{"class", "Aves"}});
    store.detection(photo, {.candidates = mystery, .validated_species = "Ignotus ignotus", .candidates_geo = mystery});
    // The breed is stored in lower case and must come back as the leaf "Labrador Retriever".
    store.detection(photo, {.candidates = keywords_test::candidates_of("Canis lupus", "Gray Wolf"),
                            .validated_species = "Canis lupus",
                            .breed = "labrador retriever",
                            .breed_prob = 0.9});
    auto rows = keyword_rewrite::validated_species(store.conn(), photo);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.front().candidates.size(), 1u) << "a place-ranked list equal to the list is read once";

    // With a null database and no names, groups and leaves can come only from what the detections
    // store.
    auto shapes = keyword_rewrite::shapes_for_photo(store.conn(), photo, nullptr, "en", {});
    // The class gives the group, in more than one alias; with no order or family stored, the path
    // above the leaf stops after that one segment.
    EXPECT_TRUE(listed(shapes.groups, Segments{"Birds"}));
    EXPECT_TRUE(listed(shapes.groups, Segments{"bird"}));
    EXPECT_TRUE(listed(shapes.leaves, std::string("Labrador Retriever")));
    EXPECT_TRUE(listed(shapes.leaves, std::string("Mystery Bird")));
}

TEST(KeywordShapesNames, NoOrFailingLocalesFallBackToGroupLanguages) {
    struct Case {
        const char* sql;
        bool locales_fail;
    };
    // An empty table, and one the locale listing cannot read.
    for (const Case& c : {Case{"DELETE FROM locales;", false},
                          Case{"DROP TABLE locales; CREATE TABLE locales (code TEXT, fallback_code TEXT);", true}}) {
        SCOPED_TRACE(c.sql);
        testing_support::TempDir dir;
        auto options = keywords_test::keyword_options();
        options.extra_taxonomy_sql.push_back(c.sql);
        auto tax = taxonomy_test::open_fixture(dir.path(), options);
        // Confirms the setup before the real check: an emptied table still lists without error,
        // while the recreated one lacks columns and makes the listing fail. Both must lead to the
        // same names below.
        ASSERT_EQ(!tax.locales(), c.locales_fail);
        auto names = keyword_rewrite::common_names_all_langs(&tax, {"Parus major", "Ignotus ignotus"});
        ASSERT_TRUE(names.contains("Parus major"));
        const auto& tit = names.at("Parus major");
        for (const char* name : {"Great Tit", "Mésange charbonnière", "Kohlmeise", "シジュウカラ"})
            EXPECT_TRUE(listed(tit, std::string(name))) << name;
        // An unknown species may be absent or have an empty list; contains() goes first because
        // at() throws on a missing key.
        EXPECT_TRUE(!names.contains("Ignotus ignotus") || names.at("Ignotus ignotus").empty());
    }
    // A null database gives an empty map, not a key with an empty list.
    EXPECT_TRUE(keyword_rewrite::common_names_all_langs(nullptr, {"Parus major"}).empty());
}

} // namespace shapes_test
