// The retained-detections CTE: its columns in order, the cover score, the shown confidence, the
// candidate list it reads and the detections it leaves out.
#include "desktop/store_views/retained_cte.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::add_detection;
using testing_support::add_photo;

// Fills a migrated in-memory store with three photos and six detections, then reads the CTE
// through a plain SELECT. One scope object supplies both the SQL text and its bound values, so the
// two have to come from the same scope. The column list is checked first, then the rows that
// remain: one fully described detection and two that stay although no species can be read from
// them.
TEST(RetainedCte, ColumnsScoresAndLeftOutRows) {
    auto conn = testing_support::connect_migrated_memory();
    ASSERT_TRUE(conn) << conn.error().message;
    // The candidate's own confidence is 0.2, under the floor of 0.5 used below, and differs from
    // the detector's 0.9, so the confidence shown for the row can be told apart from both.
    const std::string tit = "[{\"label\":\"Parus major (Great Tit)\",\"commonName\":\"Great "
                            "Tit\",\"confidence\":0.2,\"taxonomy\":{\"class\":\"Aves\",\"family\":"
                            "\"Paridae\",\"order\":\"Passeriformes\",\"genus\":\"Parus\","
                            "\"species\":\"major\"}}]";
    const auto best = add_photo(*conn, {{"lr_id", "best"},
                                        {"rating", 3},
                                        {"edited", true},
                                        {"catalog", "Main"},
                                        {"country", "France"},
                                        {"location", "Camargue"}});
    const auto plain = add_photo(*conn, {{"lr_id", "plain"}, {"catalog", "Main"}});
    const auto other = add_photo(*conn, {{"lr_id", "other"}, {"catalog", "Other"}});
    add_detection(*conn, best,
                  {{"rtdetr_confidence", 0.9},
                   {"aesthetics_score", 6.5},
                   {"state", "validated"},
                   {"validated_species", "Parus major"},
                   {"candidates", tit},
                   {"candidates_geo", "[]"}});
    // A detection without a detector confidence is kept: the floor drops known low values, not
    // missing ones.
    add_detection(*conn, plain, {{"rtdetr_confidence", std::nullopt}, {"candidates", "[]"}});
    // Confidence and candidates are good here, so the state alone leaves this one out.
    add_detection(*conn, plain,
                  {{"rtdetr_confidence", 0.9}, {"state", "rejected"}, {"candidates", tit}});
    // The counterpart for the floor: a readable candidate list, but 0.1 is under 0.5.
    add_detection(*conn, plain, {{"rtdetr_confidence", 0.1}, {"candidates", tit}});
    // Unreadable JSON must neither fail the statement nor drop the row; its name columns come out
    // null.
    add_detection(*conn, plain, {{"rtdetr_confidence", 0.9}, {"candidates", "{broken"}});
    add_detection(*conn, other, {{"rtdetr_confidence", 0.9}, {"candidates", tit}});

    const auto scope = server::CardScope::from_params({{"catalog", "Main"}});
    // The CTE text ends so that a SELECT over r can follow directly. Both rows of "plain" have a
    // null sci, so their order between themselves is open; the loop at the end therefore expects
    // the same values from either.
    auto rows = conn->execute(server::retained_cte(scope) +
                                  "SELECT * FROM r ORDER BY lr_id, sci NULLS LAST",
                              scope.full_binds(0.5f));
    ASSERT_TRUE(rows) << rows.error().message;
    // Names and positions are both fixed here, so adding, renaming or moving a column of the CTE
    // needs the same change in this list.
    static const char* const COLUMNS[] = {
        "top_j_", "vt_j_", "sci", "cls", "fam",    "ord",    "nm",   "breed", "acls",
        "state",  "lr_id", "tv",  "day", "cscore", "rating", "aes",  "iucn",  "bx",
        "by_",    "bw",    "bh",  "cat", "iid",    "pk",     "conf", "did"};
    // Fatal on a mismatch, so the loop below does not ask for columns the result lacks.
    ASSERT_EQ(rows->column_count(), std::size(COLUMNS));
    for (std::size_t c = 0; c < std::size(COLUMNS); ++c)
        EXPECT_EQ(rows->column_name(c), COLUMNS[c]);
    auto col = [&](const char* name) { return *rows->column_index(name); };
    // best, then plain's unnamed and damaged boxes; the rejected, the faint and the other
    // catalog's boxes are not rows.
    ASSERT_EQ(rows->row_count(), 3u);
    EXPECT_EQ(rows->get_text(0, col("lr_id")), "best");
    EXPECT_EQ(rows->get_text(0, col("sci")), "Parus major");
    EXPECT_EQ(rows->get_text(0, col("nm")), "Great Tit"); // "[]" geo list: the plain list
    EXPECT_EQ(rows->get_text(0, col("cls")), "Aves");
    EXPECT_EQ(rows->get_text(0, col("ord")), "Passeriformes");
    // 316.5 has an exact binary form, so comparing doubles with EXPECT_EQ is sound here.
    EXPECT_EQ(rows->get_double(0, col("cscore")), 316.5);
    // A validated detection shows full confidence, neither the detector's 0.9 nor the candidate's
    // 0.2.
    EXPECT_EQ(rows->get_double(0, col("conf")), 1.0);
    // The photo has both a country and a location; the location is the one used.
    EXPECT_EQ(rows->get_text(0, col("pk")), "Camargue");
    for (std::size_t r = 1; r < 3; ++r) {
        EXPECT_EQ(rows->get_text(r, col("lr_id")), "plain");
        EXPECT_TRUE(rows->is_null(r, col("sci")));
        EXPECT_TRUE(rows->is_null(r, col("nm")));
        EXPECT_TRUE(rows->is_null(r, col("cls")));
        // The damaged box has a detector confidence of 0.9 and still shows null, so this column
        // does not fall back to the detector's value.
        EXPECT_TRUE(rows->is_null(r, col("conf")));
        EXPECT_EQ(rows->get_double(r, col("cscore")), 0.0);
    }
}

} // namespace
