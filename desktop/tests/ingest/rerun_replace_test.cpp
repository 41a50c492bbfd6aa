// Replacing a photo's undecided boxes with fresh detector boxes: what survives, what is stored,
// and a failure that leaves the photo untouched.
#include "desktop/ingest/rerun_replace.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace rerun_replace_test {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

// Takes two corners as fractions of the picture, while the table stores a corner with a width and
// height. A box from 0.5, 0.5 to 0.9, 0.7 is therefore stored as 0.5 0.5 0.4 0.2.
inference::Detection fresh(float x1, float y1, float x2, float y2, float confidence = 0.8f) {
    inference::Detection d;
    d.class_index = 1;
    d.class_name = "birds";
    d.confidence = confidence;
    d.x1 = x1, d.y1 = y1, d.x2 = x2, d.y2 = y2;
    return d;
}

// Adds a square of side 0.2 at the given corner to the other columns, so the fixture's boxes
// differ only in place and state.
Columns box(double x, double y, Columns more) {
    more.emplace_back("bbox_x", x);
    more.emplace_back("bbox_y", y);
    more.emplace_back("bbox_w", 0.2);
    more.emplace_back("bbox_h", 0.2);
    return more;
}

class RerunReplace : public ::testing::Test {
protected:
    void SetUp() override {
        // The photo belongs to session 7, which fresh boxes are expected to take over.
        ASSERT_TRUE(conn().execute("INSERT INTO sessions (id, catalog) VALUES (7, 'Main')"));
        image_ = add_photo(conn(), {{"lr_id", "photo-1"}, {"session_id", std::int64_t{7}}});
        validated_ = add_detection(conn(), image_, box(0.0, 0.0, {{"state", "validated"}}));
        add_detection(conn(), image_, box(0.3, 0.0, {{"state", "to_review"}}));
        // Manual but still to_review, so its survival shows that a hand-drawn box is kept without
        // being validated.
        manual_ = add_detection(conn(), image_,
                                box(0.6, 0.0, {{"state", "to_review"}, {"manual", true}}));
        // Deleted zones are tied to the photo by lr_id and not by image id, so the text has to
        // match the photo above.
        ASSERT_TRUE(conn().execute("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, "
                                   "bbox_w, bbox_h) VALUES ('photo-1', 0.0, 0.6, 0.2, 0.2)"));
    }

    db::Connection& conn() { return *db_.conn; }

    // Gives one line for each box, from top to bottom and then left to right. Coordinates are
    // rounded to two places, so float noise does not break the comparison.
    std::vector<std::string> boxes() {
        auto rows = conn().execute(
            "SELECT state, round(bbox_x, 2)::VARCHAR, round(bbox_y, 2)::VARCHAR, "
            "round(bbox_w, 2)::VARCHAR, round(bbox_h, 2)::VARCHAR, animal_class, candidates, "
            "focus_label, session_id::VARCHAR, round(rtdetr_confidence, 2)::VARCHAR, "
            "COALESCE(manual, FALSE)::VARCHAR FROM detections "
            "WHERE image_id = ? ORDER BY bbox_y, bbox_x",
            {image_});
        EXPECT_TRUE(rows) << rows.error().message;
        std::vector<std::string> out;
        // A failed EXPECT does not stop the function, so the loop also checks that there is a
        // result.
        for (std::size_t r = 0; rows && r < rows->row_count(); ++r) {
            std::string line;
            // The 11 must match the number of columns selected above.
            for (std::size_t c = 0; c < 11; ++c)
                line += (c ? " " : "") + rows->get_text(r, c).value_or("NULL");
            out.push_back(line);
        }
        return out;
    }

    /// A count; `?` in `sql` (when there is one) is the photo's image id.
    std::int64_t scalar(const std::string& sql) {
        std::vector<db::Param> params;
        if (sql.find('?') != std::string::npos) params.emplace_back(image_);
        auto rows = conn().execute(sql, params);
        EXPECT_TRUE(rows) << rows.error().message;
        // A failed query or an empty result gives -1, which no count can be equal to.
        return rows && rows->row_count() ? rows->get_int64(0, 0).value_or(-1) : -1;
    }

    server_tests::MigratedDb db_;
    std::int64_t image_ = 0;
    std::int64_t validated_ = 0;
    std::int64_t manual_ = 0;
};

TEST_F(RerunReplace, KeepsDecidedBoxesAndStoresFreshOnes) {
    // The first box is shifted by only 0.01 from the validated one and covers most of it. The
    // second touches neither the manual box, which starts at 0.6, nor the validated one, which
    // ends at 0.2.
    const std::vector<inference::Detection> found = {
        fresh(0.01f, 0.01f, 0.21f, 0.21f),      // over the validated box: dropped
        fresh(0.31f, 0.0f, 0.51f, 0.2f, 0.55f), // where the undecided box was: stored
        fresh(0.0f, 0.6f, 0.2f, 0.8f),          // over a zone the user deleted: dropped
        fresh(0.5f, 0.5f, 0.9f, 0.7f, 0.9f),    // new: stored
    };
    ASSERT_TRUE(server::rerun_replace_detections(conn(), image_, found));

    // The fixture's boxes show NULL where no value was set, while fresh ones carry class,
    // candidates, session and confidence. The box at 0.31 comes before the manual one because
    // lines are sorted by position, not by id.
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "validated 0.0 0.0 0.2 0.2 NULL NULL NULL NULL NULL false",
                           "to_review 0.31 0.0 0.2 0.2 birds [] unknown 7 0.55 false",
                           "to_review 0.6 0.0 0.2 0.2 NULL NULL NULL NULL NULL true",
                           "to_review 0.5 0.5 0.4 0.2 birds [] unknown 7 0.9 false",
                       }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM images WHERE id = ? AND analyzed_at IS NOT NULL"), 1);
    // One change is recorded for the photo as a whole, although one box was removed and two were
    // added.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM changes c JOIN images i ON i.lr_id = c.lr_id "
                     "WHERE i.id = ? AND c.kind = 'detections_changed'"),
              1);
}

TEST_F(RerunReplace, StoredBoxesTakeTheirIdsInTheDetectorsOrder) {
    // Neither x nor y is in rising order here and the confidences are equal, so sorting by
    // position would give another order. None of the three touches a kept box, so all are stored.
    const std::vector<inference::Detection> found = {
        fresh(0.5f, 0.5f, 0.7f, 0.7f),
        fresh(0.25f, 0.3f, 0.45f, 0.5f),
        fresh(0.75f, 0.75f, 0.95f, 0.95f),
    };
    ASSERT_TRUE(server::rerun_replace_detections(conn(), image_, found));
    // The manual box was the last one added in SetUp, so higher ids belong to the fresh boxes.
    auto rows = conn().execute("SELECT round(bbox_x, 2)::VARCHAR FROM detections WHERE image_id = "
                               "? AND id > ? ORDER BY id",
                               {image_, manual_});
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<std::string> order;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        order.push_back(rows->get_text(r, 0).value_or("NULL"));
    EXPECT_EQ(order, (std::vector<std::string>{"0.5", "0.25", "0.75"}));
}

TEST_F(RerunReplace, NoFreshBoxesOnlyDropsUndecidedOnes) {
    // An empty list is a valid result, a photo without animals, and not a failure.
    ASSERT_TRUE(server::rerun_replace_detections(conn(), image_, {}));
    // Of the three boxes, the validated and the manual one remain.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM detections WHERE image_id = ?"), 2);
}

TEST_F(RerunReplace, FailureLeavesThePhotoAsItWas) {
    // The preserved-box check cannot read the deleted zones any more.
    ASSERT_TRUE(conn().execute("DROP TABLE detection_refusals"));
    const std::vector<inference::Detection> found = {fresh(0.5f, 0.5f, 0.9f, 0.7f)};
    auto replaced = server::rerun_replace_detections(conn(), image_, found);
    ASSERT_FALSE(replaced);
    // All three boxes are there, the undecided one included, so a failed replacement does not cost
    // the photo its old box.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM detections WHERE image_id = ?"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM images WHERE id = ? AND analyzed_at IS NULL"), 1);
    // No change is recorded either, since nothing about the photo changed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM changes"), 0);
    // The connection is usable again: no transaction was left open.
    EXPECT_TRUE(conn().execute("BEGIN TRANSACTION"));
    // Ends the transaction that was opened only to test the connection.
    EXPECT_TRUE(conn().execute("ROLLBACK"));
}

} // namespace rerun_replace_test
