// File ingest: id collisions, the read breaker, decoding failures, sidecar position and
// signatures.
#include "desktop/ingest/ingest_one.hpp"

#include "core/pixel_sig/pixel_sig.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/xmp/files.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/ingest/returning_photo.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ingest_one_test {

// Feeds photo files on disk to server::ingest_one and checks what each leaves behind: a row in
// images, or an entry in analysis_skips that names the reason. The identifier is checked against
// other sources first, before the file is read; the sidecar can then turn the photo down or give
// it a position. The call's result carries undecodable and skipped, and the rest is read back by
// SQL. Every test has its own temporary folder, its own store with session 3 of the source src,
// and its own read breaker, which keeps its count across the calls of that test.
class IngestOne : public ::testing::Test {
protected:
    void SetUp() override {
        server_tests::test_home();
        store_.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (3, 'src', 0)");
    }

    // The time, size and file number are made up and do not match the file on disk, so a row with
    // file_ino 5 shows that they were taken from the item. The file is not created here; a name
    // without one stands for a photo that has gone.
    source_scan::IngestItem item_for(const std::string& name, const std::string& lr_id) {
        source_scan::IngestItem item;
        item.lr_id = lr_id;
        item.path = (dir_ / name).string();
        item.rel_dir = "day";
        item.mtime = 1700000000;
        item.size = 10;
        item.ino = 5;
        return item;
    }

    // Counts over every photo in the store, so tests that count for each case clear the skip
    // records in between.
    std::int64_t skips(const std::string& reason) {
        return store_.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = ?", {reason});
    }

    testing_support::TempDir dir_;
    ingest_fixture::Store store_;
    // One breaker for the whole test: read errors add up only when the same object is passed to
    // each call.
    ingest_breaker::IngestBreaker breaker_;
};

// The identifier fp:x belongs to the source "other" and the file is missing. One id_collision and
// no read_error show that the holder is looked up before the file is opened.
TEST_F(IngestOne, IdHeldByAnotherSourceIsNeverRead) {
    store_.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES ('fp:x', 'other', '/o/a.jpg')");
    // The file does not exist: reading it would record a read error.
    EXPECT_FALSE(server::ingest_one(store_.state(), "src", 3, item_for("missing.jpg", "fp:x"),
                                    "folder", breaker_).undecodable);
    EXPECT_EQ(skips("id_collision"), 1);
    EXPECT_EQ(skips("read_error"), 0);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'id_collision' "
                           "AND detail = 'fp:x already belongs to source \"other\" (/o/a.jpg)'"),
              1);
}

// The file is missing in every case, so the reason tells how far the call got: read_error when the
// identifier was free to use, id_collision when not. A row without a catalog counts as another
// source's and is named with empty quotes.
TEST_F(IngestOne, AnIdCollidesOnlyWithAnotherSourcesRow) {
    struct Case {
        const char* stored_catalog; // nullptr: no catalog stored
        const char* detail;         // nullptr: no collision, the file is read
    };
    static const Case cases[] = {
        {"src", nullptr},
        {"other", "fp:c already belongs to source \"other\" (/o/c.jpg)"},
        {nullptr, "fp:c already belongs to source \"\" (/o/c.jpg)"},
    };
    for (const Case& c : cases) {
        store_.sql("DELETE FROM analysis_skips");
        store_.sql("DELETE FROM images");
        // Committed by the writer just before: the collision read sees it.
        store_.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES ('fp:c', ?, '/o/c.jpg')",
                   {c.stored_catalog ? db::Param(std::string(c.stored_catalog))
                                     : db::Param(nullptr)});
        server::ingest_one(store_.state(), "src", 3, item_for("missing.jpg", "fp:c"), "folder",
                           breaker_);
        const std::string catalog = c.stored_catalog ? c.stored_catalog : "(null)";
        EXPECT_EQ(skips("id_collision"), c.detail ? 1 : 0) << catalog;
        EXPECT_EQ(skips("read_error"), c.detail ? 0 : 1) << catalog;
        if (c.detail) {
            EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = "
                                   "'id_collision' AND detail = ?",
                                   {std::string(c.detail)}),
                      1)
                << catalog;
        }
    }
}

// A held identifier may be its holder moved back from another folder source (a move undone
// keeps the file's number and times): the file is that photo only when the holder's file is
// gone and the bytes agree; otherwise it is passed over as held.
TEST_F(IngestOne, AHeldIdIsItsHolderMovedBackWhenItsFileIsGoneAndTheBytesAgree) {
    struct Case {
        const char* name;
        const char* holder_kind; ///< the holder's source kind
        bool holder_file_there;
        bool same_bytes;
        bool moved; ///< the holder is now the file's photo, else the file is passed over
    };
    // The first case meets all three conditions: the holder's source is a folder, its file is gone
    // and the digests agree. Each other case breaks exactly one of them and must leave the holder
    // alone.
    static const Case cases[] = {
        {"its file gone, the same bytes", "folder", false, true, true},
        {"its file gone, other bytes", "folder", false, false, false},
        {"its file still there (a hard link)", "folder", true, true, false},
        {"a catalog's photo", "lightroom", false, true, false},
    };
    const std::string jpeg = ingest_fixture::jpeg_of(900, 600);
    const std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    const std::string digest = pixel_sig::file_digest(bytes, pixel_sig::pixel_sig(bytes));
    const std::filesystem::path root = dir_ / "Archive";
    const std::string held_at = (root / "bird.jpg").string();
    testing_support::write_file(dir_ / "bird.jpg", jpeg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.sql("DELETE FROM analysis_skips");
        store_.sql("DELETE FROM images");
        store_.sql("DELETE FROM catalogs");
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        if (c.holder_file_there) testing_support::write_file(root / "bird.jpg", jpeg);
        store_.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Archive', ?, ?)",
                   {root.string(), std::string(c.holder_kind)});
        store_.sql("INSERT INTO images (lr_id, catalog, lr_path, file_digest, rating) VALUES "
                   "('fp:h', 'Archive', ?, ?, 4)",
                   {held_at, c.same_bytes ? digest : std::string("fd:other")});
        // Taken anew in each case, once the holder's catalog, row and file are in place, and
        // handed to the call by pointer; the tests above pass none and get a plain collision.
        const server::PhotosElsewhere elsewhere =
            server::photos_elsewhere(store_.state(), "src", 0);

        EXPECT_FALSE(server::ingest_one(store_.state(), "src", 3, item_for("bird.jpg", "fp:h"),
                                        "folder", breaker_, &elsewhere)
                         .undecodable);
        EXPECT_EQ(skips("id_collision"), c.moved ? 0 : 1);
        const auto row = store_.sql("SELECT catalog, lr_path, rating FROM images WHERE lr_id = "
                                    "'fp:h'");
        ASSERT_EQ(row.row_count(), 1u);
        // Moving keeps the row: source and path change to the new file while the rating of 4
        // stays. A holder whose identifier is passed over keeps its source and path as well.
        EXPECT_EQ(row.get_text(0, 0), c.moved ? "src" : "Archive");
        EXPECT_EQ(row.get_text(0, 1), c.moved ? (dir_ / "bird.jpg").string() : held_at);
        EXPECT_EQ(row.get_int64(0, 2), 4);
    }
}

// Twenty different photos fail to be read, one after another, on one breaker. It trips and halts
// the running batch: status paused, control pause, and a halted text that begins with
// source_not_found.
TEST_F(IngestOne, TwentyReadErrorsTripTheBreakerAndPauseTheBatch) {
    {
        // The lock ends with this block, so it is not held while ingest_one runs, which changes
        // the same batch.
        std::lock_guard lock(store_.app().work.batch_mutex);
        store_.app().work.batch.status = server::BatchStatus::running;
        store_.app().work.batch.run_id = 4;
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(server::ingest_one(store_.state(), "src", 3,
                                        item_for("gone" + std::to_string(i) + ".jpg",
                                                 "fp:" + std::to_string(i)),
                                        "folder", breaker_).undecodable);
    EXPECT_EQ(skips("read_error"), 20);
    EXPECT_TRUE(breaker_.has_tripped());
    std::lock_guard lock(store_.app().work.batch_mutex);
    const auto& batch = store_.app().work.batch;
    EXPECT_EQ(batch.status, server::BatchStatus::paused);
    EXPECT_EQ(batch.control, server::BatchControl::pause);
    EXPECT_TRUE(batch.halted.starts_with("source_not_found: ")) << batch.halted;
    const auto log = applog::log_path();
    ASSERT_TRUE(log);
    EXPECT_NE(testing_support::read_file(*log).find(
                  "INGEST BREAKER — 20 échecs de lecture consécutifs sur \"src\""),
              std::string::npos);
}

// The file opens with the start bytes of a JPEG and then holds no image. It can be read but not
// decoded, so undecodable is true, whereas a missing file leaves it false and is a read_error.
TEST_F(IngestOne, BrokenJpegIsADecodeError) {
    testing_support::write_file(dir_ / "broken.jpg", std::string("\xFF\xD8\xFF\xE0garbage", 11));
    EXPECT_TRUE(server::ingest_one(store_.state(), "src", 3, item_for("broken.jpg", "fp:b"),
                                   "folder", breaker_).undecodable);
    EXPECT_EQ(skips("decode_error"), 1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:b'"), 0);
}

// Without a sidecar the signatures are the word "absent" and not NULL, so the row tells a photo
// that has none from one whose columns were not filled. The JPEG is encoded from plain pixels and
// has no position, so lat stays NULL.
TEST_F(IngestOne, StoresFileFactsAndAbsentSidecarSignatures) {
    testing_support::write_file(dir_ / "bird.jpg", ingest_fixture::jpeg_of(900, 600));
    EXPECT_FALSE(server::ingest_one(store_.state(), "src", 3, item_for("bird.jpg", "fp:ok"),
                                    "folder", breaker_).undecodable);
    auto r = store_.sql("SELECT sidecar_sig, dop_sig, rel_dir, file_ino, catalog, lat FROM images "
                        "WHERE lr_id = 'fp:ok'");
    ASSERT_EQ(r.row_count(), 1u);
    EXPECT_EQ(r.get_text(0, 0), "absent");
    EXPECT_EQ(r.get_text(0, 1), "absent");
    EXPECT_EQ(r.get_text(0, 2), "day");
    EXPECT_EQ(r.get_int64(0, 3), 5);
    EXPECT_EQ(r.get_text(0, 4), "src");
    EXPECT_FALSE(r.get_double(0, 5).has_value());
}

TEST_F(IngestOne, AStoredPhotoIsWrittenOverAndANewOneInserted) {
    // The read before the file says whether the photo has a row; either way it ends stored once
    // with the file's facts, and its source's count goes up.
    testing_support::write_file(dir_ / "bird.jpg", ingest_fixture::jpeg_of(900, 600));
    // Same source as the call, so the identifier does not collide and the row is written over.
    store_.sql("INSERT INTO images (lr_id, catalog, session_id, lr_path, rating) VALUES "
               "('fp:old', 'src', 3, '/o/old.jpg', 4)");
    for (const char* lr_id : {"fp:old", "fp:new"}) {
        SCOPED_TRACE(lr_id);
        server::ingest_one(store_.state(), "src", 3, item_for("bird.jpg", lr_id), "folder",
                           breaker_);
        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND catalog = 'src' "
                               "AND session_id = 3 AND rel_dir = 'day' AND file_ino = 5 AND "
                               "file_mtime = 1700000000 AND sidecar_sig = 'absent'",
                               {std::string(lr_id)}),
                  1);
    }
    EXPECT_EQ(skips("store_error"), 0);
    // The stored row keeps what the file does not say.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:old' AND rating = 4 AND "
                           "lr_path = '/o/old.jpg'"),
              1);
    EXPECT_EQ(store_.count("SELECT image_count FROM sessions WHERE id = 3"), 2);
}

// XMP writes a position as degrees and minutes: 45,30.0N is 45 + 30/60 = 45.5 and 6,15.0E is 6 +
// 15/60 = 6.25. A rating of -1 is its reject mark, and the photo is then skipped although it could
// be decoded.
TEST_F(IngestOne, SidecarPositionAndRejectMark) {
    testing_support::write_file(dir_ / "bird.jpg", ingest_fixture::jpeg_of(900, 600));
    testing_support::write_file(
        dir_ / "bird.xmp",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"45,30.0N\" "
        "exif:GPSLongitude=\"6,15.0E\"/></rdf:RDF></x:xmpmeta>");
    EXPECT_FALSE(server::ingest_one(store_.state(), "src", 3, item_for("bird.jpg", "fp:gps"),
                                    "folder", breaker_).undecodable);
    auto r = store_.sql("SELECT lat, lon, sidecar_sig FROM images WHERE lr_id = 'fp:gps'");
    ASSERT_EQ(r.row_count(), 1u);
    // A missing value becomes 0 here and "absent" below, so NULL fails each check instead of
    // passing it.
    EXPECT_NEAR(r.get_double(0, 0).value_or(0), 45.5, 1e-4);
    EXPECT_NEAR(r.get_double(0, 1).value_or(0), 6.25, 1e-4);
    EXPECT_NE(r.get_text(0, 2).value_or("absent"), "absent");

    testing_support::write_file(dir_ / "rej.jpg", ingest_fixture::jpeg_of(900, 600));
    testing_support::write_file(
        dir_ / "rej.xmp",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"-1\"/></rdf:RDF></x:xmpmeta>");
    EXPECT_FALSE(server::ingest_one(store_.state(), "src", 3, item_for("rej.jpg", "fp:rej"),
                                    "folder", breaker_).undecodable);
    EXPECT_EQ(skips("rejected"), 1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:rej'"), 0);
}

// The reject mark of a RAW's sidecar skips the RAW only, not the other photo of its stem.
TEST_F(IngestOne, ARawsRejectMarkSkipsOnlyTheRaw) {
    // These bytes are no image, yet the reason recorded is "rejected": the mark is enough to skip
    // the RAW.
    testing_support::write_file(dir_ / "R.CR2", "raw bytes");
    testing_support::write_file(dir_ / "R.jpg", ingest_fixture::jpeg_of(900, 600));
    testing_support::write_file(
        dir_ / "R.xmp",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"-1\"/></rdf:RDF></x:xmpmeta>");
    server::ingest_one(store_.state(), "src", 3, item_for("R.CR2", "fp:raw"), "folder", breaker_);
    server::ingest_one(store_.state(), "src", 3, item_for("R.jpg", "fp:jpg"), "folder", breaker_);
    EXPECT_EQ(skips("rejected"), 1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'rejected' AND "
                           "lr_id = 'fp:raw'"),
              1);
    // Beside a RAW and a JPEG of one stem, R.xmp is the RAW's. The JPEG finds no sidecar of its
    // own, so it is stored with sidecar_sig "absent".
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:jpg' AND "
                           "sidecar_sig = 'absent'"),
              1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:raw'"), 0);
}

// Photos of one stem ingested in turn: each reads the reject mark of the sidecar it owns and
// the row records whether that is "<stem>.xmp", so that the first photo keeps it once a second
// one is stored; photos first seen together beside a "<stem>.xmp" neither wrote read none.
TEST_F(IngestOne, EachPhotoOfAStemReadsAndRecordsItsOwnSidecar) {
    const std::string rejecting =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"-1\"/></rdf:RDF></x:xmpmeta>";
    struct Step {
        const char* photo;
        bool stored;
        std::optional<bool> stem_sidecar;
        const char* sidecar; ///< what it reads and writes once every step ran
    };
    const std::string rated =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>";
    struct Case {
        const char* what;
        bool together;          ///< every photo on disk before the first ingest
        const std::string* stem; ///< the "<stem>.xmp" beside them
        std::vector<Step> steps;
    };
    // Which photo owns the stem file depends on what was on disk at its first ingest. A.jpg comes
    // alone and takes A.xmp, so A.jpeg has to use A.jpeg.xmp; W.jpg and W.jpeg come together and
    // neither takes W.xmp. X.tif owns X.xmp though it was rejected and has no row. X.CR2, whose
    // bytes are no image, is not stored either.
    const Case cases[] = {
        {"first seen together beside a rejecting stem file",
         true,
         &rejecting,
         {{"W.jpg", true, false, "W.jpg.xmp"}, {"W.jpeg", true, false, "W.jpeg.xmp"}}},
        {"alone first, then another photo of its stem",
         false,
         &rated,
         {{"A.jpg", true, true, "A.xmp"}, {"A.jpeg", true, false, "A.jpeg.xmp"}}},
        {"alone first and rejected", false, &rejecting, {{"R.jpg", false, std::nullopt, "R.xmp"}}},
        {"rejected alone, then a PNG and a RAW of its stem",
         false,
         &rejecting,
         {{"X.tif", false, std::nullopt, "X.xmp"},
          {"X.png", true, false, "X.png.xmp"},
          {"X.CR2", false, std::nullopt, "X.CR2.xmp"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case keeps its stems apart from the others'; the id is the folder and
        // file name joined, as in s0W.jpg.
        const std::string sub = "s" + std::to_string(n++);
        std::filesystem::create_directories(dir_ / sub);
        // Takes the first letter as the stem, so the photo names in the table must have one-letter
        // stems.
        const std::string stem = std::string(c.steps.front().photo).substr(0, 1);
        testing_support::write_file(dir_ / sub / (stem + ".xmp"), *c.stem);
        // Everything but the RAW gets JPEG bytes, whatever its extension; X.png is stored all the
        // same, so the name does not have to match the content.
        auto put = [&](const Step& step) {
            const bool raw = std::string_view(step.photo).ends_with(".CR2");
            testing_support::write_file(dir_ / sub / step.photo,
                                        raw ? std::string("raw bytes")
                                            : ingest_fixture::jpeg_of(900, 600));
        };
        if (c.together)
            for (const Step& step : c.steps) put(step);
        for (const Step& step : c.steps) {
            // The photos arrive one at a time here, each ingested before the next is on disk; that
            // order is what makes the first one the owner.
            if (!c.together) put(step);
            server::ingest_one(store_.state(), "src", 3,
                               item_for(sub + "/" + step.photo, sub + step.photo), "folder",
                               breaker_);
        }
        // A second loop, run once every photo is present, so that it checks that the owner kept
        // its sidecar after the others came.
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.photo);
            auto r = store_.sql("SELECT stem_sidecar FROM images WHERE lr_id = ?",
                                {sub + step.photo});
            ASSERT_EQ(r.row_count(), step.stored ? 1u : 0u);
            if (step.stored) {
                EXPECT_EQ(r.get_bool(0, 0), step.stem_sidecar);
            }
            EXPECT_EQ(xmp::sidecar_path(dir_ / sub / step.photo), dir_ / sub / step.sidecar);
        }
    }
}

// A photo rejected by "<stem>.xmp" while alone stays the stem's owner through the skip records a
// scan clears: a photo of its stem that comes later reads its own sidecar, and once the reject is
// lifted the first photo is stored as the owner. A store that cannot say who owns the stem fails
// the newcomer's sidecar step, and the next try reads its own sidecar.
TEST_F(IngestOne, APhotoRejectedAloneStaysItsStemsOwner) {
    auto sidecar_of = [](const char* rating) {
        return std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:"
                           "Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                           "xmp:Rating=\"") +
               rating + "\"/></rdf:RDF></x:xmpmeta>";
    };
    // Every reader of the pool sees `stem_rejects` as a view that fails, or the table again.
    auto readers_fail = [&](bool fail) {
        // The guards stay in the vector until the end, so each lock gives another connection and
        // all of them are changed. A temporary view belongs to one connection, and ingest_one may
        // get whichever reader is free.
        std::vector<db::ReadGuard> readers;
        for (std::size_t i = 0; i < store_.app().db.read_pool.size(); ++i) {
            readers.push_back(store_.app().db.read_pool.lock());
            // The temporary view hides the table of the same name and raises its error when it is
            // queried; dropping it brings the table back.
            ASSERT_TRUE(readers.back()->exec(
                fail ? "CREATE TEMP VIEW stem_rejects AS SELECT error('unreadable')::VARCHAR AS "
                       "lr_path"
                     : "DROP VIEW stem_rejects"));
        }
    };
    // Goes through the writer's connection, which has no such view, so rows can be read while the
    // readers fail.
    auto stored = [&](const std::string& lr_id) {
        return store_.sql("SELECT stem_sidecar FROM images WHERE lr_id = ?", {lr_id});
    };
    // Both passes begin alike: X.tif is rejected while alone and the skip records are cleared. The
    // first then adds X.png, lifts the reject and stores X.tif; the second makes the store
    // unreadable for the first try at X.png.
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "an unreadable store" : "the reject lifted");
        const std::string sub = unreadable ? "u" : "l";
        std::filesystem::create_directories(dir_ / sub);
        testing_support::write_file(dir_ / sub / "X.xmp", sidecar_of("-1"));
        testing_support::write_file(dir_ / sub / "X.tif", ingest_fixture::jpeg_of(900, 600));
        auto ingest = [&](const char* name) {
            return server::ingest_one(store_.state(), "src", 3,
                                      item_for(sub + "/" + name, sub + name), "folder", breaker_);
        };
        EXPECT_EQ(ingest("X.tif").skipped, "rejected");
        // Empties the skip records as a scan does; what says that X.tif owns X.xmp is kept in
        // stem_rejects, which this leaves in place.
        server::clear_source_skips(store_.state(), "src");
        testing_support::write_file(dir_ / sub / "X.png", ingest_fixture::jpeg_of(900, 600));
        if (unreadable) {
            readers_fail(true);
            // Taking X.xmp for X.png without knowing its owner would reject it wrongly, so the
            // photo fails and no row is stored.
            EXPECT_EQ(ingest("X.png").skipped, "store_error");
            EXPECT_EQ(stored(sub + "X.png").row_count(), 0u);
            EXPECT_EQ(skips("store_error"), 1);
            readers_fail(false);
        }
        EXPECT_EQ(ingest("X.png").skipped, std::nullopt);
        auto png = stored(sub + "X.png");
        ASSERT_EQ(png.row_count(), 1u);
        // X.xmp still rejects at this point, so being stored with stem_sidecar false shows that
        // X.png did not go by it.
        EXPECT_EQ(png.get_bool(0, 0), false);
        if (!unreadable) {
            testing_support::write_file(dir_ / sub / "X.xmp", sidecar_of("3"));
            EXPECT_EQ(ingest("X.tif").skipped, std::nullopt);
            auto tif = stored(sub + "X.tif");
            ASSERT_EQ(tif.row_count(), 1u);
            EXPECT_EQ(tif.get_bool(0, 0), true);
        } else {
            EXPECT_EQ(stored(sub + "X.tif").row_count(), 0u);
        }
        EXPECT_EQ(xmp::sidecar_path(dir_ / sub / "X.tif"), dir_ / sub / "X.xmp");
        EXPECT_EQ(xmp::sidecar_path(dir_ / sub / "X.png"), dir_ / sub / "X.png.xmp");
        // The ownership record goes once X.tif has a row, whose stem_sidecar then says the same;
        // in the other pass X.tif is still rejected and the record stays.
        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM stem_rejects WHERE lr_path = ?",
                               {(dir_ / sub / "X.tif").string()}),
                  unreadable ? 1 : 0);
    }
}

// Both copies have the same content and so the same position of their own, at latitude 50.2996.
// Only side.png has a sidecar, and its 45.5, 6.25 must win.
TEST_F(IngestOne, SidecarPositionWinsOverTheFilesOwn) {
    const auto source = testing_support::testdata_dir() / "photos/png_with_exif_and_gps.png";
    WRENLO_REQUIRE(testing_support::missing_path(source));
    // Skipping of small images is switched off so that the test photo is stored whatever its size.
    // The fixture's store was created without this setting, hence a second one with its own
    // session 3.
    ingest_fixture::Store store(std::vector<std::pair<std::string, std::string>>{
        {"skip_small_images", "0"}});
    store.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (3, 'src', 0)");
    std::filesystem::copy_file(source, dir_ / "own.png");
    std::filesystem::copy_file(source, dir_ / "side.png");
    testing_support::write_file(
        dir_ / "side.xmp",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"45,30.0N\" "
        "exif:GPSLongitude=\"6,15.0E\"/></rdf:RDF></x:xmpmeta>");
    for (const char* name : {"own.png", "side.png"})
        EXPECT_FALSE(server::ingest_one(store.state(), "src", 3,
                                        item_for(name, std::string("fp:") + name), "folder",
                                        breaker_).undecodable);
    auto own = store.sql("SELECT lat, lon FROM images WHERE lr_id = 'fp:own.png'");
    auto side = store.sql("SELECT lat, lon FROM images WHERE lr_id = 'fp:side.png'");
    ASSERT_EQ(own.row_count(), 1u);
    ASSERT_EQ(side.row_count(), 1u);
    EXPECT_NEAR(own.get_double(0, 0).value_or(0), 50.2996, 1e-3);
    EXPECT_NEAR(side.get_double(0, 0).value_or(0), 45.5, 1e-4);
    EXPECT_NEAR(side.get_double(0, 1).value_or(0), 6.25, 1e-4);
}

} // namespace ingest_one_test
