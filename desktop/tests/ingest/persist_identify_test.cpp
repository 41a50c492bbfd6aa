// Storing an identified photo: its row, its boxes across re-identifies, its thumbnail file and
// the journal.
#include "desktop/ingest/persist_identify.hpp"

#include "core/database/row_writers.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace persist_identify_test {

using ingest_fixture::box;
using ingest_fixture::Store;
using ingest_fixture::work_for;

// Stores identified photos through server::persist_identify_work and checks that row, boxes,
// thumbnail file, journal and events agree afterwards. work_for builds the input and box a
// detection from two corners given as fractions of the frame; the results are read back by SQL,
// from the thumbnail file and from the drained events. The first tests cover normal storing and
// what a second identify keeps. The later ones force a failure at different moments, in the
// database, around the thumbnail file or in one of two photos written together, and check what is
// rolled back. One test calls persist_identify_txn_scored inside a transaction of its own.
std::string thumb_bytes(const Store& store, const std::string& lr_id) {
    return testing_support::read_file(
        server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id(lr_id), false));
}

// Empties the event queue while counting, so each call answers for the time since the previous
// one; events of other names are dropped.
std::size_t image_updates(Store& store) {
    std::size_t n = 0;
    for (const auto& [name, payload] : store.drain_events())
        if (name == "wrenlo://image-updated") ++n;
    return n;
}

TEST(PersistIdentify, FirstIdentifyStoresRowBoxesThumbnailAndOneJournalRow) {
    Store store;
    auto work =
        work_for("AB12-cd/34", 1200, 800,
                 {box(0.1f, 0.1f, 0.4f, 0.5f, 0.91f), box(0.6f, 0.2f, 0.9f, 0.7f, 0.2f, "mammal")});
    ASSERT_TRUE(server::persist_identify_work(store.state(), work));

    auto row = store.sql("SELECT catalog, analyzed_at IS NOT NULL, thumbnail_path, session_id "
                         "FROM images WHERE lr_id = ?",
                         {work.lr_id});
    ASSERT_EQ(row.row_count(), 1u);
    EXPECT_EQ(row.get_text(0, 0), "Non classé");
    EXPECT_EQ(row.get_bool(0, 1), true);
    // The id "AB12-cd/34" shows the layout: its first two pairs of characters become the folders
    // AB and 12, and the slash turns into an underscore, so that it cannot open a further folder.
    const auto path = store.app().thumbs_dir / "AB" / "12" / "AB12-cd_34.jpg";
    EXPECT_EQ(row.get_text(0, 2), path.string());
    // The short side is already 800, so nothing is scaled and the bytes must be identical.
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole JPEGs.
    EXPECT_TRUE(testing_support::read_file(path) == work.jpeg)
        << "a 1200x800 rendition is kept as sent";

    // Sorted by bbox_x, the box at 0.1 is row 0 and the mammal at 0.6 is row 1.
    auto boxes = store.sql("SELECT state, candidates, focus_label, rtdetr_confidence, "
                           "animal_class, session_id FROM detections ORDER BY bbox_x");
    ASSERT_EQ(boxes.row_count(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(boxes.get_text(r, 0), "to_review");
        EXPECT_EQ(boxes.get_text(r, 1), "[]");
        EXPECT_EQ(boxes.get_text(r, 2), "unknown");
        // A box carries the session of its photo, so column 5 here must equal session_id in the
        // image row.
        EXPECT_EQ(boxes.get_int64(r, 5), row.get_int64(0, 3));
    }
    // The confidence starts as a float, and 0.91f is not exactly 0.91, hence the tolerance.
    EXPECT_NEAR(*boxes.get_double(0, 3), 0.91, 1e-6);
    EXPECT_NEAR(*boxes.get_double(1, 3), 0.2, 1e-6) << "boxes below the minimum are stored too";
    EXPECT_EQ(boxes.get_text(1, 4), "mammal");
    // Two boxes were stored, but the journal gets one entry for the photo, not one for each box.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed' "
                          "AND lr_id = ?",
                          {work.lr_id}),
              1);
    EXPECT_EQ(image_updates(store), 1u);
}

TEST(PersistIdentify, ReIdentifyKeepsTheUsersWork) {
    Store store;
    const std::string id = "photo-reid";
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), work_for(id, 640, 480,
                                {box(0.1f, 0.1f, 0.3f, 0.3f), box(0.5f, 0.5f, 0.7f, 0.7f),
                                 box(0.8f, 0.1f, 0.95f, 0.2f)})));
    // Matches a small range because the stored 0.1 came from a float and may not equal the decimal
    // 0.1. Just the first of the three boxes is validated.
    store.sql("UPDATE detections SET state = 'validated' WHERE bbox_x BETWEEN 0.09 AND 0.11");

    // One box over the validated one, one new elsewhere.
    ASSERT_TRUE(server::persist_identify_work(
        store.state(),
        work_for(id, 640, 480, {box(0.11f, 0.1f, 0.31f, 0.3f), box(0.4f, 0.8f, 0.6f, 0.95f)})));
    // Of the three old boxes the validated one stays, at its own 0.1 and not at the new 0.11, and
    // the fresh box lying almost on top of it is not added. The unreviewed boxes at 0.5 and 0.8
    // were not found again and go. The fresh box at 0.4 comes in, which makes two rows.
    auto rows = store.sql("SELECT state, bbox_x FROM detections ORDER BY bbox_x");
    ASSERT_EQ(rows.row_count(), 2u);
    EXPECT_EQ(rows.get_text(0, 0), "validated");
    EXPECT_NEAR(*rows.get_double(0, 1), 0.1, 1e-6);
    EXPECT_EQ(rows.get_text(1, 0), "to_review");
    EXPECT_NEAR(*rows.get_double(1, 1), 0.4, 1e-6);

    // A re-identify whose detection did not run keeps every stored box.
    testing::internal::CaptureStderr();
    // The last argument says that no detection ran. The box passed along is ignored and the count
    // stays at 2; taking it as a result would have replaced the unreviewed box.
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), work_for(id, 640, 480, {box(0.5f, 0.5f, 0.6f, 0.6f)}, false)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("detection did not run, stored boxes kept"), std::string::npos) << err;
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections"), 2);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images"), 1);
}

// A photo stored while no detector ran waits for one: no analysis stamp until a run; a later
// re-identify without a run keeps the stamp of the run before.
TEST(PersistIdentify, APhotoNoDetectorSawIsNotStampedAnalysed) {
    Store store;
    const std::string id = "photo-waiting";
    // Gives 1 when the photo's row has an analysis time and 0 when it has none; the row itself is
    // counted separately below.
    const auto stamped = [&] {
        return store.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND analyzed_at IS NOT "
                           "NULL",
                           {id});
    };
    ASSERT_TRUE(server::persist_identify_work(store.state(), work_for(id, 640, 480, {}, false)));
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {id}), 1);
    EXPECT_EQ(stamped(), 0);
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), work_for(id, 640, 480, {box(0.1f, 0.1f, 0.3f, 0.3f)})));
    EXPECT_EQ(stamped(), 1);
    // An empty list without a run does not mean "nothing found": the stamp stays, and so does the
    // box from the run before.
    ASSERT_TRUE(server::persist_identify_work(store.state(), work_for(id, 640, 480, {}, false)));
    EXPECT_EQ(stamped(), 1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections"), 1);
}

// A photo without a row yet may still have refused boxes (its row was removed since): the
// first identify keeps them off, and without refusals every fresh box goes in.
TEST(PersistIdentify, FirstIdentifyKeepsRefusedBoxesOff) {
    Store store;
    // A refusal is stored as corner plus size: 0.1, 0.1, 0.2, 0.2 covers the same area as box(0.1,
    // 0.1, 0.3, 0.3), which gives two corners.
    store.sql("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, bbox_h) VALUES "
              "('refused', 0.1, 0.1, 0.2, 0.2)");
    // Both ids get the same two boxes, so the refusal is the one difference between them.
    for (const std::string id : {"refused", "clean"})
        ASSERT_TRUE(server::persist_identify_work(
            store.state(),
            work_for(id, 640, 480, {box(0.1f, 0.1f, 0.3f, 0.3f), box(0.5f, 0.5f, 0.7f, 0.7f)})));
    // Rounding to two places and casting to text turns a stored float into a plain "0.5" that can
    // be compared exactly.
    auto rows = store.sql("SELECT i.lr_id, round(d.bbox_x, 2)::VARCHAR FROM detections d JOIN "
                          "images i ON i.id = d.image_id ORDER BY i.lr_id, d.bbox_x");
    // Two boxes for "clean" and one for "refused" make three rows, with "clean" first in the
    // order.
    ASSERT_EQ(rows.row_count(), 3u);
    EXPECT_EQ(rows.get_text(0, 0), "clean");
    EXPECT_EQ(rows.get_text(1, 0), "clean");
    EXPECT_EQ(rows.get_text(2, 0), "refused");
    EXPECT_EQ(rows.get_text(2, 1), "0.5") << "the box over the refused one stays out";
}

TEST(PersistIdentify, ThumbnailSizeAndTheLargerFileKept) {
    Store store;
    const std::string id = "thumb-photo";
    ASSERT_TRUE(server::persist_identify_work(store.state(), work_for(id, 3000, 2000, {})));
    // thumb_bytes runs twice, once for the data and once for the size. Both temporary strings live
    // until the end of the full expression, so the span is valid during the call; it must not be
    // kept beyond this statement.
    auto dims = server::jpeg_header_dims(
        std::span(reinterpret_cast<const std::uint8_t*>(thumb_bytes(store, id).data()),
                  thumb_bytes(store, id).size()));
    ASSERT_TRUE(dims.has_value());
    // 3000x2000 is scaled by 800 / 2000 = 0.4, which gives 1200x800.
    EXPECT_EQ(*dims, std::pair(1200u, 800u)) << "the short side is brought down to 800";
    EXPECT_EQ(image_updates(store), 1u);

    struct Case {
        std::uint32_t width, height;
        bool decoded, force, replaced;
    };
    // The order matters, since each case meets the file the one before it left. The first two keep
    // the 1200x800 file, 700x700 then replaces it, and 450x450 has the shape of that file with
    // fewer pixels, so it would lose without force.
    static const Case cases[] = {
        {600, 400, true, false, false}, // same shape, fewer pixels: the file stays
        {600, 400, false, false, false},
        {700, 700, true, false, true}, // another shape replaces it
        {450, 450, true, true, true},  // forced
    };
    for (const Case& c : cases) {
        // Read before the persist, because the call may overwrite the file.
        const std::string before = thumb_bytes(store, id);
        auto work = work_for(id, c.width, c.height, {}, c.decoded);
        work.force = c.force;
        ASSERT_TRUE(server::persist_identify_work(store.state(), work));
        const std::string after = thumb_bytes(store, id);
        EXPECT_EQ(after == before, !c.replaced) << c.width << "x" << c.height;
        if (c.replaced) {
            // The replacing renditions have short sides of 700 and 450, below 800, so they are
            // stored as sent.
            EXPECT_TRUE(after == work.jpeg);
        }
        // The update event follows the file: a kept thumbnail sends none, even though the persist
        // itself succeeded.
        EXPECT_EQ(image_updates(store), c.replaced ? 1u : 0u) << c.width << "x" << c.height;
    }
}

TEST(PersistIdentifyTxn, ScoresPairWithTheirDetections) {
    Store store;
    server::PersistPhoto photo;
    {
        // This block gives the writer back before the transaction below locks it again.
        auto guard = store.app().db.writer.lock();
        auto session = database_migrations::insert_session(guard.conn(), "Catalogue");
        ASSERT_TRUE(session.has_value()) << session.error().message;
        photo.session_id = *session;
    }
    photo.catalog = "";
    photo.lr_id = "frame-1";
    photo.detections = {box(0.1f, 0.1f, 0.2f, 0.2f), box(0.5f, 0.5f, 0.6f, 0.6f),
                        box(0.7f, 0.7f, 0.8f, 0.8f)};
    // Two scores for three detections: the second is explicitly absent and the third is past the
    // end of the list. Scores are paired by position.
    std::vector<std::optional<aesthetics::AestheticsScore>> scores = {
        aesthetics::AestheticsScore{"sharp", 0.75f, 310.0f}, std::nullopt};
    {
        auto guard = store.app().db.writer.lock();
        // The caller owns the transaction; the function under test writes into it and leaves the
        // commit to this block. Declared after the guard, the transaction is also destroyed first,
        // while the writer is still held.
        auto tx = db::Transaction::begin(guard.conn());
        ASSERT_TRUE(tx.has_value());
        auto id = server::persist_identify_txn_scored(guard.conn(), photo, scores);
        ASSERT_TRUE(id.has_value()) << id.error().message;
        ASSERT_TRUE(tx->commit().has_value());
    }
    auto rows = store.sql("SELECT focus_label, aesthetics_score, focus_score, session_id FROM "
                          "detections ORDER BY bbox_x");
    ASSERT_EQ(rows.row_count(), 3u);
    EXPECT_EQ(rows.get_text(0, 0), "sharp");
    EXPECT_NEAR(*rows.get_double(0, 1), 0.75, 1e-6);
    EXPECT_NEAR(*rows.get_double(0, 2), 310.0, 1e-3);
    // An absent score and a missing entry end the same way: the label "unknown" and NULL for both
    // numbers, not 0, which would read as a real score.
    for (std::size_t r : {1u, 2u}) {
        EXPECT_EQ(rows.get_text(r, 0), "unknown");
        EXPECT_TRUE(rows.is_null(r, 1));
        EXPECT_TRUE(rows.is_null(r, 2));
    }
    EXPECT_EQ(rows.get_int64(0, 3), photo.session_id);
    // An empty catalog name is stored as given here and not swapped for the placeholder.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE catalog = ''"), 1);
}

TEST(PersistIdentify, ReIdentifyWithANewCropJournalsOnce) {
    Store store;
    testing_support::TempDir dir;
    const auto catalog = dir / "frames.lrcat";
    {
        // The fixture database is closed at the end of this block, before the identify is given
        // its path.
        testing_support::FixtureDb db(catalog);
        db.exec("CREATE TABLE Adobe_images (id_global TEXT, orientation TEXT, fileWidth REAL, "
                "fileHeight REAL)");
        db.exec("INSERT INTO Adobe_images VALUES ('photo-crop', 'AB', 1200, 800)");
    }
    // The rendition has the crop's shape: 3:2 for the whole frame, 3:4 for its right half.
    auto work = [&](std::array<double, 5> crop, std::vector<inference::Detection> boxes) {
        // The frame is 1200x800. Its right half is 600x800, which is 3:4, and 300x400 has that
        // shape; the whole frame, at 3:2, becomes 600x400.
        const std::uint32_t width = crop[0] == 0 ? 600 : 300;
        auto w = work_for("photo-crop", width, 400, std::move(boxes));
        w.lr_crop = crop;
        w.catalog_path = catalog.string();
        return w;
    };
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), work({0, 0, 1, 1, 0}, {box(0.6f, 0.2f, 0.8f, 0.6f)})));
    store.sql("UPDATE detections SET state = 'validated'");
    // The right half only: the validated box moves into the new frame.
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), work({0.5, 0, 1, 1, 0}, {box(0.1f, 0.1f, 0.2f, 0.2f)})));
    auto kept = store.sql("SELECT bbox_x FROM detections WHERE state = 'validated'");
    ASSERT_EQ(kept.row_count(), 1u);
    // The old left edge 0.6 lies 0.1 inside a crop that starts at 0.5 and is 0.5 wide, so it
    // becomes (0.6 - 0.5) / 0.5 = 0.2.
    EXPECT_NEAR(*kept.get_double(0, 0), 0.2, 1e-4) << "the kept box was re-projected";
    // Moving the kept box and storing the fresh one belong to the same identify and share one
    // entry.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'"), 2)
        << "one journal entry per identify";
}

/// Makes a rating of 4 unstorable: another row holds it and a unique index allows one.
void block_rating_four(Store& store) {
    store.sql("INSERT INTO images (lr_id, catalog, rating) VALUES ('rating-holder', 'c', 4)");
    // Rows without a rating do not collide, because a unique index lets NULL repeat. Just a second
    // 4 is refused.
    store.sql("CREATE UNIQUE INDEX one_rating_four ON images (rating)");
}

TEST(PersistIdentify, AFailingStatementRollsThePhotoBack) {
    Store store;
    const std::string id = "broken-photo";
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), work_for(id, 640, 480, {box(0.1f, 0.1f, 0.3f, 0.3f)})));
    // A rating the store refuses fails the photo's field update: nothing of this identify may
    // stay, not even the statements that ran before it.
    block_rating_four(store);
    testing::internal::CaptureStderr();
    auto work = work_for(id, 640, 480, {box(0.5f, 0.5f, 0.7f, 0.7f)});
    // The holder row already has the 4, so writing this value breaks the unique index.
    work.rating = 4;
    EXPECT_FALSE(server::persist_identify_work(store.state(), work));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] identify DB error: "), std::string::npos) << err;
    EXPECT_NE(err.find("broken-photo"), std::string::npos) << err;
    // The box at 0.1 from the first identify must be the single one left; a row at 0.5 would mean
    // that part of the failed identify was kept.
    auto rows = store.sql("SELECT bbox_x FROM detections");
    ASSERT_EQ(rows.row_count(), 1u);
    EXPECT_NEAR(*rows.get_double(0, 0), 0.1, 1e-6) << "the old boxes stay";
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE rating = 4 AND lr_id = ?", {id}), 0);
    // The one entry is that of the first identify; the failed one took its own back.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'"), 1);
    EXPECT_EQ(store.count("SELECT 1"), 1) << "the writer is usable afterwards";
}

// The row waits only for the thumbnail's file; whatever fails in settling the thumbnail after
// that file is written still takes the whole identify back.
TEST(PersistIdentify, AThumbnailFailingAfterItsFileRollsThePhotoBack) {
    // A new photo must leave no trace at all, while a stored one must be found exactly as its
    // first identify left it. The expected counts are therefore 0 or 1 throughout.
    for (const bool stored_before : {false, true}) {
        SCOPED_TRACE(stored_before ? "a stored photo identified again" : "a new photo");
        Store store;
        const std::string id = "late-thumb";
        if (stored_before) {
            ASSERT_TRUE(server::persist_identify_work(
                store.state(), work_for(id, 640, 480, {box(0.1f, 0.1f, 0.3f, 0.3f)})));
        }
        std::optional<server::WrittenThumb> written;
        // This callback receives the thumbnail's pixels, so throwing from it places the failure
        // after the file and before the commit.
        const server::WrittenThumbReady fails = [](const inference::RgbaImage&) {
            throw std::runtime_error("no pixels to spare");
        };
        testing::internal::CaptureStderr();
        EXPECT_FALSE(server::persist_identify_work(
            store.state(), work_for(id, 640, 480, {box(0.5f, 0.5f, 0.7f, 0.7f)}), written, fails));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[wrenlo] identify DB error: thumbnail: no pixels to spare"),
                  std::string::npos)
            << err;
        // The output stays empty on failure, so a caller cannot take a rolled-back thumbnail for a
        // written one.
        EXPECT_FALSE(written.has_value());
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM images"), stored_before ? 1 : 0);
        auto rows = store.sql("SELECT bbox_x FROM detections");
        ASSERT_EQ(rows.row_count(), stored_before ? 1u : 0u);
        if (stored_before) {
            EXPECT_NEAR(*rows.get_double(0, 0), 0.1, 1e-6) << "the old boxes stay";
        }
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'"),
                  stored_before ? 1 : 0);
        // The photo count of the session is part of the same rollback: a new photo leaves no
        // session that claims to hold one.
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM sessions WHERE image_count > 0"),
                  stored_before ? 1 : 0);
    }
}

// The thumbnail file cannot be written (a folder stands where it belongs): the photo is still
// stored, its row naming no file it did not name before, with its fresh boxes and journal.
TEST(PersistIdentify, AThumbnailFileThatCannotBeWrittenIsNotNamedByTheRow) {
    struct Case {
        const char* name;
        bool stored_before;
        bool thumb_path_cleared; // the stored row names no thumbnail any more
        const char* thumb_path;  // what the row names after: "" none, "old" the stored file
        std::int64_t journalled;
    };
    // The journal counts include the setup: a stored photo has one entry from its first identify
    // and gets a second from this one. Failing to write the thumbnail does not hold the entry
    // back.
    static const Case cases[] = {
        {"a new photo", false, false, "", 1},
        {"a stored photo whose row lost its thumbnail", true, true, "", 2},
        {"a stored photo forced, its file gone", true, false, "old", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        const std::string id = "no-thumb-file";
        const auto thumb_path =
            server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id(id), false);
        if (c.stored_before) {
            ASSERT_TRUE(server::persist_identify_work(
                store.state(), work_for(id, 640, 480, {box(0.1f, 0.1f, 0.3f, 0.3f)})));
        }
        if (c.thumb_path_cleared) store.sql("UPDATE images SET thumbnail_path = NULL");
        // The file has to go first, because a folder cannot be created where a file stands. For a
        // new photo there is nothing to remove, and the call just returns false.
        std::filesystem::remove(thumb_path);
        std::filesystem::create_directories(thumb_path);
        auto work = work_for(id, 640, 480, {box(0.5f, 0.5f, 0.7f, 0.7f)});
        // Without force an existing thumbnail could be kept, as in the size cases above; here the
        // write has to be attempted.
        work.force = true;
        std::optional<server::WrittenThumb> written;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(server::persist_identify_work(store.state(), work, written));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[wrenlo] thumbnail write error: "), std::string::npos) << err;
        // The thumbnail error is reported by itself; the identify must not be reported as failed,
        // since the photo is stored.
        EXPECT_EQ(err.find("identify DB error"), std::string::npos) << err;
        EXPECT_FALSE(written.has_value());

        auto row = store.sql("SELECT COALESCE(thumbnail_path, ''), analyzed_at IS NOT NULL, "
                             "s.image_count FROM images i JOIN sessions s ON s.id = i.session_id "
                             "WHERE i.lr_id = ?",
                             {id});
        ASSERT_EQ(row.row_count(), 1u);
        // "old" stands for the path the row had before, which it keeps although the file is gone.
        // In the other two cases the column is still NULL, read as empty text through COALESCE.
        EXPECT_EQ(row.get_text(0, 0),
                  std::string(c.thumb_path) == "old" ? thumb_path.string() : std::string());
        EXPECT_EQ(row.get_bool(0, 1), true);
        // Identifying a stored photo again must not count it twice in its session.
        EXPECT_EQ(row.get_int64(0, 2), 1);
        auto boxes = store.sql("SELECT round(bbox_x, 2)::VARCHAR, state FROM detections");
        // The unreviewed box at 0.1 from the setup has been replaced by the fresh one at 0.5, so
        // the detection result went in without its thumbnail.
        ASSERT_EQ(boxes.row_count(), 1u);
        EXPECT_EQ(boxes.get_text(0, 0), "0.5");
        EXPECT_EQ(boxes.get_text(0, 1), "to_review");
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'"),
                  c.journalled);
    }
}

// The thumbnail made while the detector ran failed with an exception, before the rows start or
// while they wait for its file: the photo is refused with that error and nothing of it is
// stored. Bounded: a file outcome left unsaid would hang the persist.
TEST(PersistIdentify, AThumbnailThatThrowsBeforeItsFileFailsThePhoto) {
    for (const bool while_rows_wait : {false, true}) {
        SCOPED_TRACE(while_rows_wait ? "while the rows wait for it" : "before the rows start");
        // Shared with the persist's thread, which keeps them should it hang.
        struct Run {
            Store store;
            std::optional<server::WrittenThumb> written;
            // Set last by the thread. The plain fields stored and written may be read once done is
            // seen as true, not before.
            std::atomic<bool> done{false};
            // Starts as true, so the false expected below must come from the persist.
            bool stored = true;
        };
        auto run = std::make_shared<Run>();
        auto work = work_for("thumb-throws", 1200, 900, {box(0.1f, 0.1f, 0.3f, 0.3f)});
        std::promise<std::optional<server::IdentifyThumb>> made;
        const auto fail = [&made] {
            made.set_exception(std::make_exception_ptr(std::runtime_error("encoder gave up")));
        };
        // In the first pass the future already holds the exception when the persist receives it;
        // in the second it is set further down, with the write under way.
        if (!while_rows_wait) fail();
        work.thumb_ahead = made.get_future();
        testing::internal::CaptureStderr();
        // Detached because a join would hang the test together with a hanging persist. The thread
        // holds its own reference to run and owns the work, so it does not depend on the locals of
        // this loop.
        std::thread([run, work = std::move(work)]() mutable {
            run->stored = server::persist_identify_work(run->store.state(), std::move(work),
                                                        run->written)
                              .has_value();
            run->done = true;
        }).detach();
        if (while_rows_wait) {
            // The photo's write holds the writer while its rows wait for the thumbnail.
            const bool writing = testing_support::wait_until(
                [&] { return !run->store.app().db.writer.try_lock().has_value(); });
            // The promise is settled before the assertion, so that the thread gets its outcome
            // even if the test returns here.
            fail();
            ASSERT_TRUE(writing);
        }
        const bool finished = testing_support::wait_until([&] { return run->done.load(); });
        // Fetched before the assertion, because this call also ends the capture of stderr;
        // returning earlier would leave it redirected.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(finished) << "the persist still waits for the thumbnail's file";
        EXPECT_FALSE(run->stored);
        EXPECT_NE(err.find("[wrenlo] identify DB error: thumbnail: encoder gave up"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(run->written.has_value());
        // The store is new in each pass, so zero rows in the whole table means that nothing of
        // this photo was kept.
        EXPECT_EQ(run->store.count("SELECT COUNT(*) FROM images"), 0);
        EXPECT_EQ(run->store.count("SELECT COUNT(*) FROM changes"), 0);
    }
}

// Two workers persist at once and share one writer hold; the bad photo (a rating the store
// refuses) fails inside the shared transaction and takes only itself down.
TEST(PersistIdentify, TwoPhotosAtOnceOneFailingLeavesTheOtherStoredAndJournalledOnce) {
    Store store;
    block_rating_four(store);
    auto good = work_for("good-photo", 640, 480, {box(0.1f, 0.1f, 0.3f, 0.3f)});
    auto bad = work_for("bad-photo", 640, 480, {box(0.5f, 0.5f, 0.7f, 0.7f)});
    bad.rating = 4;
    // Both flags start at the opposite of the expected result, so a persist that never reported
    // would be noticed.
    std::atomic<bool> good_stored{false};
    std::atomic<bool> bad_stored{true};
    std::thread first, second;
    testing::internal::CaptureStderr();
    // Kept in a variable and asserted after the joins: an ASSERT that returned earlier would
    // destroy threads that can still be joined, which ends the process.
    bool both_waiting = false;
    {
        const db::WriterDb& writer = store.app().db.writer;
        // Holding the writer makes both photos queue up. It is let go at the end of the block,
        // after grouped_waiting has reached 2, so the next hold can take the two together.
        auto held = writer.lock();
        first = std::thread([&] { good_stored = server::persist_identify_work(store.state(), good); });
        second = std::thread([&] { bad_stored = server::persist_identify_work(store.state(), bad); });
        both_waiting = testing_support::wait_until([&] { return writer.grouped_waiting() == 2; });
    }
    // Both threads use locals of this test by reference, so they must have ended before anything
    // is checked or destroyed.
    first.join();
    second.join();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(both_waiting) << "the two photos never waited for one writer hold together";
    EXPECT_TRUE(good_stored);
    EXPECT_FALSE(bad_stored);
    EXPECT_NE(err.find("bad-photo"), std::string::npos) << err;
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'good-photo'"), 1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'bad-photo'"), 0);
    // The single box is that of the good photo; the one at 0.5 went with its failed photo.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections"), 1);
    // Exactly one entry: the good photo was neither lost with the failing one nor journalled a
    // second time.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed' AND "
                          "lr_id = 'good-photo'"),
              1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM changes WHERE lr_id = 'bad-photo'"), 0);
}

} // namespace persist_identify_test
