// StatsFacts::build: flags, sections, photo numbering and grouping, photo counts.
#include "desktop/home/home_index/stats_facts.hpp"

#include "desktop/tests/home/home_store.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace stats_facts_test {
using namespace server::home_index;
using testing_support::add_detection;
using testing_support::add_photo;

// Builds a candidates text with one entry, labelled "genus species". The arguments are pasted in
// unescaped, so a quote or backslash in one would break the JSON. An empty `cls` still writes the
// class key, with an empty value. The family is "F" for each caller, so any other family in the
// facts must have come from another column.
std::string candidate_of(const char* cls, const char* genus, const char* species) {
    return std::string("[{\"label\":\"") + genus + " " + species +
           "\",\"taxonomy\":{\"kingdom\":\"Animalia\",\"class\":\"" + cls +
           "\",\"family\":\"F\",\"genus\":\"" + genus + "\",\"species\":\"" + species + "\"}}]";
}

// All cases go into one table and one build, and each row is then checked against its case.
TEST(StatsFacts, FlagsAndSectionsOfOneRowEach) {
    auto conn = home_store::migrated_store();
    const auto photo = add_photo(conn, {{"lr_id", "a"}, {"catalog", "Main"}, {"country", "Kenya"}});
    struct Case {
        const char* name;
        testing_support::Columns columns;
        // Bits that must all be set. A bit named in neither mask is not checked, so a case pins
        // just the bits it is about.
        int flags_set;
        // Bits that must all be clear; 0 checks nothing.
        int flags_clear;
        int section;
    };
    // The two Octopus rows differ only in `animal_class`: with an empty taxonomy class the
    // detector's class decides, giving section 5 for "marine animals" and 0 for "fish". In the
    // last row the validated taxonomy and the candidates disagree, and the section must follow the
    // validated one (3, as for the amphibian row, not 1).
    const Case cases[] = {
        {"NULL state", {{"state", std::nullopt}, {"animal_class", "bird"}}, 64 | 32, 1 | 2 | 4, 0},
        {"rejected", {{"state", "rejected"}, {"animal_class", "bird"},
                      {"candidates", candidate_of("Aves", "Pica", "pica")}}, 4 | 16, 8 | 64, 1},
        {"amphibian", {{"state", "to_review"}, {"animal_class", "x"},
                       {"candidates", candidate_of("Amphibia", "Bufo", "bufo")}}, 2 | 8, 1, 3},
        {"marine by detector class", {{"state", "to_review"}, {"animal_class", "marine animals"},
                                      {"candidates", candidate_of("", "Octopus", "vulgaris")}},
         2 | 8, 0, 5},
        {"other detector class", {{"state", "to_review"}, {"animal_class", "fish"},
                                  {"candidates", candidate_of("", "Octopus", "vulgaris")}},
         2, 0, 0},
        {"validated class wins", {{"state", "validated"}, {"animal_class", "bird"},
                                  {"validated_species", "Rana temporaria (Common Frog)"},
                                  {"validated_taxonomy", "{\"class\":\"Amphibia\",\"family\":\"Ranidae\"}"},
                                  {"candidates", candidate_of("Aves", "Pica", "pica")}},
         1 | 8 | 16, 2 | 4, 3},
    };
    std::vector<std::int64_t> ids;
    // Inserted in the order of `cases`, so that fact row k can be compared with `cases[k]`.
    for (const Case& c : cases) ids.push_back(add_detection(conn, photo, c.columns));
    // The 3 is the generation, which must come back unchanged in `gen`.
    auto facts = StatsFacts::build_with(conn, 3, 2);
    ASSERT_TRUE(facts) << facts.error().message;
    // Has to stop the test on a mismatch, because the loop below indexes the fact columns by case
    // number.
    ASSERT_EQ(facts->row_count(), std::size(cases));
    // One photo: rows in ascending id, which is insertion order.
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        EXPECT_EQ(facts->fact_flags[k] & c.flags_set, c.flags_set) << c.name;
        EXPECT_EQ(facts->fact_flags[k] & c.flags_clear, 0) << c.name;
        EXPECT_EQ(facts->section[k], c.section) << c.name;
        // Photos are numbered from 0 within the facts; this is not the database id of the photo.
        EXPECT_EQ(facts->det_photo[k], 0u);
    }
    // Row 5 is the validated case: "Ranidae" comes from its validated taxonomy, where its
    // candidates would have given "F". The species loses the common name in brackets.
    EXPECT_EQ(facts->strs.text(facts->family[5]), "Ranidae");
    EXPECT_EQ(facts->strs.text(facts->species[5]), "Rana temporaria");
    EXPECT_EQ(facts->family[0], NO_STR); // no species key: no family
    EXPECT_EQ(facts->strs.text(facts->catalog[0]), "Main");
    EXPECT_EQ(facts->gen, 3u);
}

// Checks the order of the merged rows: ascending photo number, with the detections that have no
// photo at the very end.
TEST(StatsFacts, RowsGroupedByPhotoAcrossWorkers) {
    auto conn = home_store::migrated_store();
    testing_support::generate_library(conn, 1000, 12000);
    auto facts = StatsFacts::build_with(conn, 1, 8);
    ASSERT_TRUE(facts) << facts.error().message;
    ASSERT_EQ(facts->row_count(), 12000u);
    // The generated library holds some detections without a photo; their number is read from the
    // table rather than assumed.
    auto orphans = conn.query("SELECT count(*) FROM detections WHERE image_id IS NULL");
    const auto without_photo = static_cast<std::size_t>(*orphans->get_int64(0, 0));
    // Without such rows the check of the tail below would prove nothing.
    ASSERT_GT(without_photo, 0u);
    // The 1000 photos take numbers 0 to 999, so 1000 is the first free number and marks a row
    // without a photo.
    const std::uint32_t p = 1000;
    for (std::size_t r = 1; r < facts->row_count(); ++r)
        ASSERT_LE(facts->det_photo[r - 1], facts->det_photo[r]);
    // Checks both directions: with 5 such detections, rows 11995 to 11999 must carry 1000 and no
    // earlier row may.
    for (std::size_t r = 0; r < facts->row_count(); ++r)
        EXPECT_EQ(facts->det_photo[r] == p, r >= facts->row_count() - without_photo);
    EXPECT_EQ(facts->photo_total, 1000);
}

// Two detections of one photo lie 20000 rows apart in the table, so grouping by photo has to bring
// them together from far-apart parts of the scan.
TEST(StatsFacts, DetectionsOfOnePhotoFromDistantChunksEndAdjacent) {
    auto conn = home_store::migrated_store();
    const auto x = add_photo(conn, {{"lr_id", "x"}});
    const auto y = add_photo(conn, {{"lr_id", "y"}});
    add_detection(conn, x, {{"rtdetr_confidence", 0.11}});
    // The filler rows all belong to the other photo. Their confidence of 0.5 keeps them apart from
    // the 0.11 and 0.22 of the photo under test.
    home_store::run(conn, "INSERT INTO detections (image_id, rtdetr_confidence) SELECT " +
                              std::to_string(y) + ", 0.5 FROM range(20000)");
    add_detection(conn, x, {{"rtdetr_confidence", 0.22}});
    auto facts = StatsFacts::build_with(conn, 1, 8);
    ASSERT_TRUE(facts) << facts.error().message;
    ASSERT_EQ(facts->row_count(), 20002u);
    // Finds the rows by confidence and not by photo number, so a wrong number cannot hide a
    // misplaced row.
    std::vector<std::size_t> rows_of_x;
    for (std::size_t r = 0; r < facts->row_count(); ++r)
        if (facts->det_conf[r] < 0.3f) rows_of_x.push_back(r);
    ASSERT_EQ(rows_of_x.size(), 2u);
    EXPECT_EQ(rows_of_x[1], rows_of_x[0] + 1);
    // The detection inserted first must also come first within its photo, so grouping keeps the
    // order of ids.
    EXPECT_FLOAT_EQ(facts->det_conf[rows_of_x[0]], 0.11f);
    EXPECT_EQ(facts->det_photo[rows_of_x[0]], facts->det_photo[rows_of_x[1]]);
}

// Photo counts must not be derived from detection rows, since here there are none.
TEST(StatsFacts, EmptyDetectionsStillCountPhotos) {
    auto conn = home_store::migrated_store();
    add_photo(conn, {{"lr_id", "a"}, {"catalog", "Main"}});
    add_photo(conn, {{"lr_id", "b"}, {"catalog", "Main"}});
    // A photo without a catalog counts towards the total of 3 but gets no entry in
    // `catalog_photos`, which holds "Main" alone.
    add_photo(conn, {{"lr_id", "c"}});
    auto facts = StatsFacts::build(conn, 1);
    ASSERT_TRUE(facts) << facts.error().message;
    EXPECT_EQ(facts->row_count(), 0u);
    EXPECT_EQ(facts->photo_total, 3);
    ASSERT_EQ(facts->catalog_photos.size(), 1u);
    EXPECT_EQ(facts->catalog_photos.at("Main"), 2);
}

} // namespace stats_facts_test
