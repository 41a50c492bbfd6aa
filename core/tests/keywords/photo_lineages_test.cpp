// Lineages of a photo's detections, sibling segments and the written segments of a detection.
#include "core/keywords/photo_lineages.hpp"

#include "core/keywords/lineage.hpp"
#include "core/keywords/siblings.hpp"
#include "core/tests/keywords/keyword_store.hpp"
#include "core/tests/keywords/keywords_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace photo_lineages_test {

using keywords::KeywordDetail;
using keywords::KeywordPath;
using keywords_test::DetectionRow;
using keywords_test::Lineage;
using Paths = std::vector<KeywordPath>;

// The test framework builds a new object for each test, so the store starts empty every time,
// while the taxonomy handle is shared by the suite.
class PhotoLineages : public keywords_test::KeywordFixture {
protected:
    keywords_test::KeywordStore store;
    const std::string tit = keywords_test::great_tit_candidates();
    // The expected tit lineage is read from the taxonomy, so these tests check which detections
    // are selected and not how a lineage is spelt.
    Lineage tit_en() { return keywords::lineage_from_taxonomy_detail(db(), "Parus major", "en", KeywordDetail::Extended); }
};

TEST_F(PhotoLineages, SelectionsAndThesaurusStandIns) {
    const auto photo = store.photo("lr-1");
    // Validated but not yet written: this row separates the written selection from the one that
    // also takes validated detections.
    store.detection(photo, {.candidates = tit, .validated_species = "Parus major", .written = false});
    // A NULL state cannot be read: skipped even though written.
    store.detection(photo, {.candidates = tit, .validated_species = "Strix aluco", .state = std::nullopt});
    // No candidate, no species and no written flag, so this row has nothing to contribute to
    // either selection.
    store.detection(photo, {.candidates = "[]", .state = "to_review", .written = std::nullopt});

    EXPECT_TRUE(keywords::written_lineages(store.conn(), photo, &db(), "en", KeywordDetail::Extended).empty());
    EXPECT_EQ(keywords::written_and_validated_lineages(store.conn(), photo, &db(), "en", KeywordDetail::Extended),
              std::vector<Lineage>{tit_en()});

    // Both leaves belong to one species, and the second is bound to a form. Its odd case and
    // blanks are there for the form comparison further down.
    store.thesaurus({{{"Birds", "Great Tit"}, "Parus major", std::nullopt},
                     {{"Birds", "Tit (Corsica)"}, "Parus major", " parus MAJOR corsus "}});
    // The last argument also admits validated detections that are not written. The tit then has a
    // thesaurus path, which stands in for its lineage, so the lineage list stays empty. The form
    // leaf is absent because the detection has no form.
    auto [lineages, paths] =
        keywords::written_keywords_with_thesaurus(store.conn(), photo, &db(), "en", KeywordDetail::Extended, true);
    EXPECT_TRUE(lineages.empty());
    EXPECT_EQ(paths, (Paths{{"Birds", "Great Tit"}}));
    auto [written_only, no_paths] =
        keywords::written_keywords_with_thesaurus(store.conn(), photo, &db(), "en", KeywordDetail::Extended, false);
    EXPECT_TRUE(written_only.empty());
    EXPECT_TRUE(no_paths.empty());

    // The form leaf applies to its form only, case and surrounding blanks aside.
    const auto corsican = store.detection(photo, {tit, "Parus major", "validated", true, "Parus major Corsus"});
    // The stored form brings in its own leaf in addition to the leaf without a form, in the order
    // in which they were saved.
    EXPECT_EQ(keywords::detection_thesaurus_paths(store.conn(), corsican, "Parus major", &db()),
              (Paths{{"Birds", "Great Tit"}, {"Birds", "Tit (Corsica)"}}));
    // The qualifier "(adult)" is ignored when the species is matched. A form without a leaf of its
    // own still gets the general one.
    EXPECT_EQ(keywords::thesaurus_paths(store.conn(), "Parus major (adult)", "Parus major major", &db()),
              (Paths{{"Birds", "Great Tit"}}));
    // Once the bracketed part is dropped no name is left, and an empty name must not match a leaf.
    EXPECT_TRUE(keywords::thesaurus_paths(store.conn(), "(Parus major)", std::nullopt, &db()).empty());
}

TEST_F(PhotoLineages, LineageForDetectionPrefersPlaceRankedList) {
    const auto photo = store.photo("lr-1");
    const std::string mystery = keywords_test::candidates_of(
        "Ignotus ignotus", "Mystery Bird", {{"kingdom", "Animalia"}, {"class", "Aves"}, {"genus", "Ignotus"}});
    // The plain list is empty here, so the expected lineage can come from the place-ranked list
    // alone.
    const auto geo = store.detection(photo, {.candidates = "[]", .candidates_geo = mystery});
    // The reverse case: an empty place-ranked list must not hide the plain one.
    const auto empty_geo = store.detection(photo, {.candidates = mystery, .candidates_geo = "[]"});
    const Lineage expected{"Animalia", "Aves", "Ignotus", "Ignotus ignotus", "Mystery Bird"};
    EXPECT_EQ(keywords::lineage_for_detection(store.conn(), geo, "Ignotus ignotus", &db(), "en", KeywordDetail::Extended),
              expected);
    EXPECT_EQ(keywords::lineage_for_detection(store.conn(), empty_geo, "Ignotus ignotus", &db(), "en",
                                              KeywordDetail::Extended),
              expected);
    // No row: from the taxonomy alone, and nothing without one.
    EXPECT_EQ(keywords::lineage_for_detection(store.conn(), 999, "Parus major", &db(), "en", KeywordDetail::Extended),
              tit_en());
    // With neither a row nor a taxonomy there is no source left, and the answer is empty.
    EXPECT_TRUE(
        keywords::lineage_for_detection(store.conn(), 999, "Parus major", nullptr, "en", KeywordDetail::Extended).empty());
}

TEST_F(PhotoLineages, LegacyLineages) {
    // The candidate's own ranks differ from the taxonomy's chain.
    const std::string own = keywords_test::candidates_of("Parus major", "Big Tit", {{"class", "Aves"}});
    // The old shape combines the candidate's single rank, Aves, with the taxonomy's common name.
    // "Big Tit" from the candidate does not appear.
    auto legacy = keywords::legacy_lineages(own, "Parus major", &db(), "en", KeywordDetail::Extended);
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy.front(), (Lineage{"Aves", "Parus major", "Great Tit"}));
    // These candidate ranks give the same chain as the taxonomy, so there is no differing older
    // shape to report.
    EXPECT_TRUE(keywords::legacy_lineages(tit, "Parus major", &db(), "en", KeywordDetail::Extended).empty());
    // A genus taken from the species name gives the genus-less shape once, extended only.
    legacy = keywords::legacy_lineages("[]", "Orphanus solitarius", &db(), "en", KeywordDetail::Extended);
    EXPECT_EQ(legacy, (std::vector<Lineage>{
                          {"Animalia", "Chordata", "Aves", "Passeriformes", "Orphanidae", "Orphanus solitarius",
                           "Lonely Bird"}}));
    EXPECT_TRUE(keywords::legacy_lineages("[]", "Orphanus solitarius", &db(), "en", KeywordDetail::Simple).empty());
}

TEST_F(PhotoLineages, SiblingsAndKept) {
    const auto photo = store.photo("lr-1");
    // State and written flag keep their defaults, so this row counts as validated and written.
    const auto a = store.detection(photo, {tit, "Parus major"});
    store.detection(photo, {.candidates = "[]", .state = "to_review", .written = false});   // not a sibling
    const auto rejected = store.detection(photo, {.candidates = keywords_test::candidates_of("Strix aluco", ""),
                                                  .state = "rejected",
                                                  .written = true});                          // written: a sibling
    auto siblings = keywords::siblings_outside(store.conn(), photo, {a});
    ASSERT_EQ(siblings.size(), 1u);
    EXPECT_EQ(siblings.front().id, rejected);
    // The row has no validated species, so the name comes from the label of its candidate.
    EXPECT_EQ(siblings.front().species, "Strix aluco");
    // Seen from the rejected detection the tit is the other one, so its segments must be protected
    // when the owl's are removed.
    EXPECT_TRUE(keywords::other_lineages_detail(store.conn(), photo, rejected, &db(), "en", KeywordDetail::Extended)
                    .contains("Great Tit"));

    // The lookup ignores case beyond ASCII, since "MÉSANGE" finds "mésange". It does not trim:
    // with a leading blank the same word is a different keyword and is not protected.
    const keywords::SegmentSet set{"mésange", "Aves"};
    EXPECT_TRUE(keywords::kept(set, "MÉSANGE"));
    EXPECT_TRUE(keywords::kept(set, "Aves"));
    EXPECT_FALSE(keywords::kept(set, " mésange"));
    EXPECT_FALSE(keywords::kept({}, "Aves"));
}

TEST_F(PhotoLineages, WrittenSegmentsOverEveryWrittenSpec) {
    const auto photo = store.photo("lr-1");
    const auto a = store.detection(photo, {tit, "Parus major"});
    // The spec asks for English, yet the French and German names are expected too. A photo may
    // carry keywords written under another language setting, and a removal has to find those as
    // well.
    auto segments = keywords::lineage_in_written_langs(store.conn(), a, tit, "Parus major", &db(), "en",
                                                       KeywordDetail::Extended);
    auto has = [&](const std::string& text) { return std::find(segments.begin(), segments.end(), text) != segments.end(); };
    // The list also holds lower-case forms and the bare epithet "major", so a removal reaches
    // those spellings too.
    for (const char* expected : {"Great Tit", "great tit", "Mésange charbonnière", "mésange charbonnière", "Kohlmeise",
                                 "major", "Parus major", "Animalia"})
        EXPECT_TRUE(has(expected)) << expected;
    // The scientific name is part of the lineage in each of the languages, but must be listed
    // once.
    EXPECT_EQ(std::count(segments.begin(), segments.end(), "Parus major"), 1);
}

} // namespace photo_lineages_test
