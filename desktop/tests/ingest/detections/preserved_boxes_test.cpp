// Preserved boxes across a re-analysis: the overlap rule, the fresh-box gate over a small store,
// and the move of kept boxes into a new frame.
#include "desktop/ingest/preserved_boxes.hpp"

#include "core/db/transaction.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace preserved_boxes_test {

using havrel_link::Geometry;
using server::CornerBox;
using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

// Takes corners, as the detector gives them, whereas box() below takes a corner plus width and
// height. The same square is fresh(0.3, 0, 0.5, 0.2) here and box(0.3, 0, 0.2, 0.2) there. Class
// and confidence are constant, so only the geometry tells two fresh boxes apart.
inference::Detection fresh(float x1, float y1, float x2, float y2) {
    inference::Detection d;
    d.class_name = "bird";
    d.class_index = 1;
    d.confidence = 0.8f;
    d.x1 = x1, d.y1 = y1, d.x2 = x2, d.y2 = y2;
    return d;
}

// Appends the four coordinates to whatever columns the caller passes, such as the state. Widening
// float to double keeps the float's rounding (0.2f is not the double 0.2), which is why later
// checks on stored values use a 1e-6 tolerance.
Columns box(float x, float y, float w, float h, Columns more = {}) {
    more.emplace_back("bbox_x", static_cast<double>(x));
    more.emplace_back("bbox_y", static_cast<double>(y));
    more.emplace_back("bbox_w", static_cast<double>(w));
    more.emplace_back("bbox_h", static_cast<double>(h));
    return more;
}

// Reads the single number of a count query. A failed query is reported here and gives -1, which no
// real count can equal, so the caller's comparison with an expected count fails as well.
std::int64_t count(db::Connection& conn, const std::string& sql,
                   const std::vector<db::Param>& params = {}) {
    auto rows = conn.execute(sql, params);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? rows->get_int64(0, 0).value_or(-1) : -1;
}

// Pins the pure rule: two boxes overlap when the shared area is more than half of their union, or
// when nearly all of either box lies inside the other. Both limits are strict, and a box without
// area overlaps nothing, not even itself.
TEST(PreservedBoxes, OverlapRule) {
    struct Case {
        const char* name;
        CornerBox a, b;
        bool overlap;
    };
    // Worked shares: 0..0.75 against 0.25..1 shares 0.5 of a union of 1, exactly half, so no
    // overlap; 0..0.8 against 0.2..1 shares 0.6. The small box from -0.01 to 0.19 has 0.19 of its
    // 0.2 width inside, 95 %, and overlaps although its union share is only about 4 %. At 0.45 of
    // 0.5, 90 %, it does not.
    static const Case cases[] = {
        {"same box", {0.1f, 0.1f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.5f, 0.5f}, true},
        {"union share exactly one half", {0, 0, 0.75f, 1}, {0.25f, 0, 1, 1}, false},
        {"union share above one half", {0, 0, 0.8f, 1}, {0.2f, 0, 1, 1}, true},
        {"fresh box 95 % inside a large one", {-0.01f, 0.1f, 0.19f, 0.3f}, {0, 0, 1, 1}, true},
        {"large box holding 95 % of a small one", {0, 0, 1, 1}, {-0.01f, 0.1f, 0.19f, 0.3f}, true},
        {"fresh box 90 % inside (not more)", {0, 0, 0.5f, 0.5f}, {0.05f, 0, 1, 1}, false},
        {"apart", {0, 0, 0.2f, 0.2f}, {0.5f, 0.5f, 0.9f, 0.9f}, false},
        {"touching edges", {0, 0, 0.5f, 1}, {0.5f, 0, 1, 1}, false},
        {"zero-area box inside another", {0.5f, 0.5f, 0.5f, 0.6f}, {0, 0, 1, 1}, false},
        {"two zero-area boxes", {0.5f, 0.5f, 0.5f, 0.6f}, {0.5f, 0.5f, 0.5f, 0.6f}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::boxes_overlap(c.a, c.b), c.overlap) << c.name;
}

// gtest builds a new fixture object for every test, so each one has its own MigratedDb and may
// drop tables without disturbing the others.
class PreservedStore : public ::testing::Test {
protected:
    db::Connection& conn() { return *db_.conn; }
    server_tests::MigratedDb db_;
};

// Lays the stored boxes out on a grid with gaps between them, so each fresh box can meet one
// stored box or refusal at most and its fate shows how that one row was judged.
TEST_F(PreservedStore, FreshBoxGate) {
    const auto image = add_photo(conn(), {{"lr_id", "photo-1"}});
    const auto other = add_photo(conn(), {{"lr_id", "photo-2"}});
    // Blockers: a validated box, a to-review box with a hand-set breed, a manual box and a
    // refusal. Not blockers: machine boxes still to review (one with a blank validated species),
    // a preserved box without coordinates, and what belongs to another photo.
    add_detection(conn(), image, box(0.0f, 0.0f, 0.2f, 0.2f, {{"state", "validated"}}));
    add_detection(conn(), image, box(0.3f, 0.0f, 0.2f, 0.2f, {{"state", "to_review"}}));
    // Spaces alone do not count as a validated species, so this row stays replaceable like the
    // plain machine box before it.
    add_detection(
        conn(), image,
        box(0.6f, 0.0f, 0.2f, 0.2f, {{"state", "to_review"}, {"validated_species", "   "}}));
    add_detection(conn(), image,
                  box(0.0f, 0.3f, 0.2f, 0.2f, {{"state", "to_review"}, {"breed_manual", true}}));
    add_detection(conn(), image,
                  box(0.3f, 0.3f, 0.2f, 0.2f, {{"state", "to_review"}, {"manual", true}}));
    // The rejected state would block on its own; only the missing width takes this row out of the
    // comparison, and the fresh box at the same place is kept.
    add_detection(conn(), image,
                  {{"state", "rejected"},
                   {"bbox_x", 0.6},
                   {"bbox_y", 0.3},
                   {"bbox_w", std::nullopt},
                   {"bbox_h", 0.2}});
    add_detection(conn(), other, box(0.0f, 0.6f, 0.2f, 0.2f, {{"state", "validated"}}));
    // Refusals are keyed by lr_id while detections hang on the image id, so the gate, which is
    // given only the image id, has to find the photo's lr_id to match them.
    ASSERT_TRUE(conn().execute("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, "
                               "bbox_h) VALUES ('photo-1', 0.3, 0.6, 0.2, 0.2), "
                               "('photo-2', 0.6, 0.6, 0.2, 0.2)"));

    const std::vector<inference::Detection> boxes = {
        fresh(0.01f, 0.01f, 0.21f, 0.21f), // over the validated box
        fresh(0.3f, 0.0f, 0.5f, 0.2f),     // over a replaceable box
        fresh(0.6f, 0.0f, 0.8f, 0.2f),     // over the blank validated species
        fresh(0.0f, 0.3f, 0.2f, 0.5f),     // over the hand-set breed
        fresh(0.3f, 0.3f, 0.5f, 0.5f),     // over the manual box
        fresh(0.6f, 0.3f, 0.8f, 0.5f),     // where the box without a width lies
        fresh(0.0f, 0.6f, 0.2f, 0.8f),     // over another photo's validated box
        fresh(0.3f, 0.6f, 0.5f, 0.8f),     // over the refusal
        fresh(0.6f, 0.6f, 0.8f, 0.8f),     // over another photo's refusal
    };
    auto kept = server::fresh_boxes_not_over_preserved(conn(), image, boxes);
    ASSERT_TRUE(kept) << kept.error().message;
    std::vector<std::size_t> indexes;
    // The gate returns references into boxes rather than copies, so the distance from boxes.data()
    // is the index of the fresh box. It also means boxes must outlive kept.
    for (const inference::Detection& d : *kept)
        indexes.push_back(&d - boxes.data());
    // Dropped are 0 (validated), 3 (hand-set breed), 4 (manual) and 7 (refusal). The survivors
    // keep their input order.
    EXPECT_EQ(indexes, (std::vector<std::size_t>{1, 2, 5, 6, 8}));

    // A photo without preserved boxes or refusals keeps every fresh box.
    auto all = server::fresh_boxes_not_over_preserved(conn(), other + 100, boxes);
    // An image id with no rows behind it is an ordinary success, not an error.
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), boxes.size());
}

// Repeats the boundary cases of OverlapRule through stored rows, for validated boxes and refusals
// alike, so that the gate and boxes_overlap cannot drift apart unnoticed.
TEST_F(PreservedStore, GateGeometry) {
    struct Case {
        const char* name;
        bool refused; // the blocker is a refusal, else a validated box
        // Stored form, corner plus size: 0.25, 0, 0.75, 1 covers 0.25 to 1 across, and meets the
        // fresh box 0 to 0.75 in exactly half of their union.
        float x, y, w, h;
        inference::Detection fresh;
        bool kept;
    };
    const Case cases[] = {
        {"union share exactly one half", false, 0.25f, 0, 0.75f, 1, fresh(0, 0, 0.75f, 1), true},
        {"fresh box 95 % inside a large preserved box", false, 0, 0, 1, 1,
         fresh(-0.01f, 0.1f, 0.19f, 0.3f), false},
        {"large fresh box holding 95 % of a small refusal", true, -0.01f, 0.1f, 0.2f, 0.2f,
         fresh(0, 0, 1, 1), false},
        {"zero-area fresh box inside a preserved box", false, 0, 0, 1, 1,
         fresh(0.5f, 0.5f, 0.5f, 0.6f), true},
        {"zero-area fresh box inside a refusal", true, 0, 0, 1, 1, fresh(0.5f, 0.5f, 0.6f, 0.5f),
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // All cases share one store, so each gets a photo of its own; otherwise the blockers of
        // earlier cases would also refuse the later boxes.
        const std::string lr_id = "case-" + std::to_string(n++);
        const auto image = add_photo(conn(), {{"lr_id", lr_id}});
        if (c.refused)
            ASSERT_TRUE(conn().execute("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, "
                                       "bbox_w, bbox_h) VALUES (?, ?, ?, ?, ?)",
                                       {lr_id, double{c.x}, double{c.y}, double{c.w}, double{c.h}}));
        else
            add_detection(conn(), image, box(c.x, c.y, c.w, c.h, {{"state", "validated"}}));
        const std::vector<inference::Detection> boxes = {c.fresh};
        auto kept = server::fresh_boxes_not_over_preserved(conn(), image, boxes);
        ASSERT_TRUE(kept) << c.name << ": " << kept.error().message;
        EXPECT_EQ(kept->size(), c.kept ? 1u : 0u) << c.name;
    }
}

// With one of its tables gone the gate must report a database error. Returning an empty list would
// lose every fresh box, and returning them all would ignore the refusals.
TEST_F(PreservedStore, FailingGateQueryIsAnError) {
    const auto image = add_photo(conn(), {{"lr_id", "photo-1"}});
    ASSERT_TRUE(conn().execute("DROP TABLE detection_refusals"));
    const std::vector<inference::Detection> boxes = {fresh(0, 0, 1, 1)};
    auto kept = server::fresh_boxes_not_over_preserved(conn(), image, boxes);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().code, Errc::database);
}

// The left half of the original, as a new frame.
const Geometry kLeftHalf{{0.0f, 0.0f, 0.5f, 1.0f}, 0, 0.0f};

// Covers which rows move, where they land, how the out-of-frame flag is set and how the move is
// journalled.
TEST_F(PreservedStore, ReprojectionMovesPreservedBoxes) {
    const auto image = add_photo(conn(), {{"lr_id", "photo-1"}});
    struct Row {
        const char* name;
        float x;
        Columns kind;
        bool moved;
        bool out_of_frame;
    };
    // Each box is 0.25 wide at x; in the left half of the original it is 0.5 wide at 2x.
    const Row rows[] = {
        {"validated, exactly a quarter visible", 0.4375f, {{"state", "validated"}}, true, false},
        {"overridden, a fifth visible", 0.45f, {{"state", "overridden"}}, true, true},
        {"rejected, inside", 0.0f, {{"state", "rejected"}}, true, false},
        {"manual, to review", 0.1f, {{"state", "to_review"}, {"manual", true}}, true, false},
        {"to review with a validated species",
         0.15f,
         {{"state", "to_review"}, {"validated_species", "Pica pica (Eurasian Magpie)"}},
         false,
         false},
        {"machine box", 0.2f, {{"state", "to_review"}}, false, false},
    };
    // Ids are collected in the order of rows, so ids[i] belongs to rows[i] in the checks below.
    std::vector<std::int64_t> ids;
    for (const auto& r : rows)
        ids.push_back(add_detection(conn(), image, box(r.x, 0.25f, 0.25f, 0.5f, r.kind)));
    // A preserved row without coordinates is skipped, not counted.
    add_detection(conn(), image, {{"state", "validated"}, {"bbox_x", std::nullopt}});

    auto moved = server::reproject_preserved_boxes(conn(), "photo-1", Geometry{}, kLeftHalf);
    ASSERT_TRUE(moved) << moved.error().message;
    // The four rows marked as moved. A validated species on a box still to review does not make it
    // move; the state or the manual mark decides here.
    EXPECT_EQ(*moved, 4u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& r = rows[i];
        auto stored = conn().execute(
            "SELECT bbox_x, bbox_y, bbox_w, bbox_h, out_of_frame FROM detections WHERE id = ?",
            {ids[i]});
        ASSERT_TRUE(stored);
        // Moved boxes are not clipped to the new frame: 0.4375 becomes 0.875 and the width 0.5,
        // reaching 1.375. Of the old width 0.25, 0.0625 stays visible, exactly a quarter, so the
        // flag is false; at 0.45 only 0.05 is visible, a fifth, and the flag is true.
        EXPECT_NEAR(*stored->get_double(0, 0), r.moved ? 2.0f * r.x : r.x, 1e-6) << r.name;
        EXPECT_NEAR(*stored->get_double(0, 1), 0.25, 1e-6) << r.name;
        EXPECT_NEAR(*stored->get_double(0, 2), r.moved ? 0.5 : 0.25, 1e-6) << r.name;
        EXPECT_NEAR(*stored->get_double(0, 3), 0.5, 1e-6) << r.name;
        // A moved box gets a definite true or false, while a box left alone keeps the NULL it was
        // inserted with.
        if (r.moved)
            EXPECT_EQ(stored->get_bool(0, 4), r.out_of_frame) << r.name;
        else
            EXPECT_TRUE(stored->is_null(0, 4)) << r.name;
    }
    // One journal entry for the photo and the call, not one for each of the four boxes.
    EXPECT_EQ(count(conn(), "SELECT count(*) FROM changes WHERE lr_id = 'photo-1' AND kind = "
                            "'detections_changed'"),
              1);

    // Moving back to the whole frame clears the flag again.
    ASSERT_TRUE(server::reproject_preserved_boxes(conn(), "photo-1", kLeftHalf, Geometry{}));
    // The overridden box returns from 0.9 to 0.45, which works because its full extent was stored.
    // Rows whose flag is NULL are not counted by this condition either.
    EXPECT_EQ(count(conn(), "SELECT count(*) FROM detections WHERE out_of_frame"), 0);
}

// Separates the calls that do nothing, and leave no journal entry, from those that count as a
// move. An unknown photo is a success with zero boxes.
TEST_F(PreservedStore, ReprojectionCases) {
    const auto image = add_photo(conn(), {{"lr_id", "photo-1"}});
    add_photo(conn(), {{"lr_id", "photo-2"}});
    add_detection(conn(), image, box(0.2f, 0.2f, 0.25f, 0.5f, {{"state", "validated"}}));
    const Geometry tilted{{0, 0, 1, 1}, 0, 1.5f};
    struct Case {
        const char* name;
        const char* lr_id;
        Geometry from, to;
        std::size_t moved;
        std::int64_t journalled;
    };
    const Case cases[] = {
        {"equal geometries", "photo-1", kLeftHalf, kLeftHalf, 0, 0},
        {"only the straighten angle differs", "photo-1", Geometry{}, tilted, 1, 1},
        {"a photo without preserved boxes", "photo-2", Geometry{}, kLeftHalf, 0, 0},
        {"an unknown photo", "photo-9", Geometry{}, kLeftHalf, 0, 0},
    };
    for (const auto& c : cases) {
        // The cases run on one store and the journal keeps growing, so each is judged by the
        // difference.
        const auto before = count(conn(), "SELECT count(*) FROM changes");
        auto moved = server::reproject_preserved_boxes(conn(), c.lr_id, c.from, c.to);
        ASSERT_TRUE(moved) << c.name << ": " << moved.error().message;
        EXPECT_EQ(*moved, c.moved) << c.name;
        EXPECT_EQ(count(conn(), "SELECT count(*) FROM changes") - before, c.journalled) << c.name;
    }
    // The straighten angle takes no part in the projection: the box did not move.
    EXPECT_EQ(count(conn(), "SELECT count(*) FROM detections WHERE abs(bbox_x - 0.2) < 1e-6"), 1);

    // A NaN never equals itself: it counts as a change.
    const Geometry nan_angle{{0, 0, 1, 1}, 0, std::nanf("")};
    // The same object is passed twice, yet the comparison by value finds it unequal, so the
    // shortcut for equal geometries is not taken and the one box is rewritten.
    auto moved = server::reproject_preserved_boxes(conn(), "photo-1", nan_angle, nan_angle);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 1u);
}

// Dropping the table turns any query on detections into a failure. The first call can succeed only
// by returning before it; the second, with differing geometries, shows that the missing table
// really does bite.
TEST_F(PreservedStore, EqualGeometriesIssueNoStatement) {
    add_photo(conn(), {{"lr_id", "photo-1"}});
    ASSERT_TRUE(conn().execute("DROP TABLE detections"));
    auto moved = server::reproject_preserved_boxes(conn(), "photo-1", kLeftHalf, kLeftHalf);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, 0u);
    auto failed = server::reproject_preserved_boxes(conn(), "photo-1", Geometry{}, kLeftHalf);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, Errc::database);
}

// The boxes themselves could be moved here, but without a journal entry the call as a whole must
// fail, and its message has to name the photo.
TEST_F(PreservedStore, UnjournalledMoveIsAnError) {
    const auto image = add_photo(conn(), {{"lr_id", "photo-1"}});
    add_detection(conn(), image, box(0.2f, 0.2f, 0.25f, 0.5f, {{"state", "validated"}}));
    ASSERT_TRUE(conn().execute("DROP TABLE changes"));
    auto moved = server::reproject_preserved_boxes(conn(), "photo-1", Geometry{}, kLeftHalf);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, Errc::database);
    EXPECT_NE(moved.error().message.find("photo-1"), std::string::npos);
}

// Both helpers must work on the caller's open transaction and leave commit or rollback to it.
TEST_F(PreservedStore, RunInsideTheCallersTransaction) {
    const auto image = add_photo(conn(), {{"lr_id", "photo-1"}});
    add_detection(conn(), image, box(0.2f, 0.2f, 0.25f, 0.5f, {{"state", "validated"}}));
    {
        auto tx = db::Transaction::begin(conn());
        ASSERT_TRUE(tx);
        // Matches the box after its move: x 0.2 becomes 0.4 and width 0.25 becomes 0.5, so it
        // spans 0.4 to 0.9. Against the old place, 0.2 to 0.45, the union share would be about 7 %
        // and the fresh box would be kept, so an empty result proves that the gate read the
        // uncommitted move.
        const std::vector<inference::Detection> boxes = {fresh(0.4f, 0.2f, 0.9f, 0.7f)};
        auto moved = server::reproject_preserved_boxes(conn(), "photo-1", Geometry{}, kLeftHalf);
        ASSERT_TRUE(moved);
        // The gate sees the box where the transaction moved it.
        auto kept = server::fresh_boxes_not_over_preserved(conn(), image, boxes);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->empty());
        tx->rollback();
    }
    // Neither helper committed anything of its own.
    EXPECT_EQ(count(conn(), "SELECT count(*) FROM detections WHERE abs(bbox_x - 0.2) < 1e-6"), 1);
    // The journal entry goes with the rollback too, so no entry is left for a move that did not
    // last.
    EXPECT_EQ(count(conn(), "SELECT count(*) FROM changes"), 0);
}

} // namespace preserved_boxes_test
