// Frame ingest: size and blank checks, position check, file facts, the all-or-nothing storing
// transaction and the per-photo scan line.
#include "desktop/ingest/ingest_frame.hpp"

#include "core/applog/scan_log.hpp"
#include "desktop/ingest/analysis_dump.hpp"
#include "desktop/ingest/diag_dump_dir.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/observation_preset.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ingest_frame_test {

// Runs server::ingest_frame on synthetic single-colour frames over a real migrated store, then
// reads back the rows, skip records, log lines and files it left. A frame ends either as one row
// in images, with its session's image_count raised, or without a row and with its reason in
// analysis_skips. Two tests hold the store's writer while threads queue up, so that several photos
// are written as one group. The identifiers made here join a stem, the process id and a counter,
// as in "raw-4242-1", so that one photo's or label's text can be found in a log file.
std::string unique_id(std::string_view stem) {
    static std::atomic<int> n{0};
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// The pixels are one uniform colour, so the frame counts as blank when its identity's path is a
// RAW file, and is stored when the path is a JPEG or missing. Position, capture time and rating
// stay at their defaults until a test sets them.
server::AcquiredFrame frame_of(std::uint32_t w, std::uint32_t h) {
    server::AcquiredFrame frame;
    frame.rgba = ingest_fixture::rgba_of(w, h);
    frame.width = w;
    frame.height = h;
    return frame;
}

// Each test gets a fresh store with one empty session, number 7, of the source src. A photo's row
// refers to its session, so a test that wants the storing to fail only has to pass a session that
// was never inserted, such as 404.
class IngestFrame : public ::testing::Test {
protected:
    void SetUp() override {
        server_tests::test_home();
        store_.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (7, 'src', 0)");
    }

    // Calls the code under test with session 7 and fixed values. The 12 comes back as acquire=12ms
    // in the scan line, and the label is the text by which that line and the blank frame line name
    // where the photo came from.
    void ingest(const std::string& lr_id, server::AcquiredFrame frame,
                server::IngestIdentity identity = {}, std::string_view label = "label") {
        server::ingest_frame(store_.state(), "src", 7, lr_id, std::move(frame),
                             std::move(identity), 800, label, 12, std::nullopt);
    }

    std::int64_t rows(const std::string& lr_id) {
        return store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {lr_id});
    }
    std::int64_t skips(const std::string& lr_id, const std::string& reason) {
        return store_.count("SELECT COUNT(*) FROM analysis_skips WHERE lr_id = ? AND reason = ?",
                            {lr_id, reason});
    }
    /// A photo file's identity: its path, file facts and an absent sidecar.
    server::IngestIdentity file_identity() const {
        server::IngestIdentity id;
        id.path = (dir_ / "a.jpg").string();
        id.file_mtime = 1700000000;
        id.file_size = 1234;
        id.file_ino = 99;
        id.rel_dir = "trip/day1";
        id.sidecar_sig = "absent";
        return id;
    }
    std::int64_t session_count() {
        return store_.count("SELECT image_count FROM sessions WHERE id = 7");
    }

    // Declared before the store so that it is destroyed after it: the store first waits for its
    // identify tasks to end, and the folder is still there meanwhile.
    testing_support::TempDir dir_;
    ingest_fixture::Store store_;
};

// The width decides between the first two cases, as both are 600 high: 800 is kept and 799 is
// skipped, so the bound itself passes. With the setting at 0 even a 10x10 frame is stored.
TEST_F(IngestFrame, SmallFramesFollowTheSetting) {
    struct Case {
        const char* skip_small;
        std::uint32_t w, h;
        bool stored;
    };
    const Case cases[] = {{"1", 800, 600, true}, {"1", 799, 600, false}, {"0", 10, 10, true}};
    for (const Case& c : cases) {
        // The setting goes in through Store's constructor, which writes it before it creates the
        // server state; hence a store for each case and not the fixture's own.
        ingest_fixture::Store store(
            std::vector<std::pair<std::string, std::string>>{{"skip_small_images", c.skip_small}});
        store.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (7, 'src', 0)");
        const std::string id = unique_id("small");
        server::ingest_frame(store.state(), "src", 7, id, frame_of(c.w, c.h), {}, 800, "label", 0,
                             std::nullopt);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {id}),
                  c.stored ? 1 : 0);
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM analysis_skips WHERE lr_id = ? AND reason = "
                              "'too_small'",
                              {id}),
                  c.stored ? 0 : 1);
        EXPECT_EQ(store.count("SELECT image_count FROM sessions WHERE id = 7"), c.stored ? 1 : 0);
    }
}

// With a label the line ends in source=label; here the label is empty and the photo's full path
// takes its place. The newline at the end of the expected text pins that nothing follows the path.
TEST_F(IngestFrame, BlankFrameLineNamesThePathWhenTheLabelIsEmpty) {
    // A photo at the top of its folder has an empty folder label.
    const std::string raw = unique_id("raw-top");
    server::IngestIdentity raw_id;
    raw_id.path = (dir_ / "top.nef").string();
    ingest(raw, frame_of(800, 600), raw_id, "");
    EXPECT_EQ(skips(raw, "blank_frame"), 1);
    const auto log = applog::log_path();
    ASSERT_TRUE(log);
    const std::string text = testing_support::read_file(*log);
    EXPECT_NE(text.find("[analysis] I495 blank frame skipped: lr_id=" + raw +
                        " ext=nef 800x600 source=" + *raw_id.path + "\n"),
              std::string::npos)
        << text;
}

TEST_F(IngestFrame, BlankRawFrameIsSkippedButBlankJpegIsNot) {
    const std::string raw = unique_id("raw");
    server::IngestIdentity raw_id;
    raw_id.path = (dir_ / "shot.nef").string();
    ingest(raw, frame_of(800, 600), raw_id);
    EXPECT_EQ(rows(raw), 0);
    EXPECT_EQ(skips(raw, "blank_frame"), 1);
    const auto log = applog::log_path();
    ASSERT_TRUE(log);
    const std::string text = testing_support::read_file(*log);
    EXPECT_NE(text.find("[analysis] I495 blank frame skipped: lr_id=" + raw +
                        " ext=nef 800x600 source=label"),
              std::string::npos);

    // The same 800x600 pixels under a .jpg path are stored, which shows that the path's extension,
    // and not the pixels alone, decides.
    const std::string jpeg = unique_id("jpeg");
    server::IngestIdentity jpeg_id;
    jpeg_id.path = (dir_ / "shot.jpg").string();
    ingest(jpeg, frame_of(800, 600), jpeg_id);
    EXPECT_EQ(rows(jpeg), 1);
}

// Latitude 95 lies beyond the pole at 90. The longitude of 10 is valid by itself but goes too, so
// the row does not end with half a position; the photo is still stored.
TEST_F(IngestFrame, UnmappablePositionIsDropped) {
    const std::string id = unique_id("pos");
    auto frame = frame_of(800, 600);
    frame.meta.lat = 95.0f;
    frame.meta.lon = 10.0f;
    ingest(id, std::move(frame));
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lat IS NULL AND lon "
                           "IS NULL",
                           {id}),
              1);

    const std::string good = unique_id("pos");
    auto placed = frame_of(800, 600);
    // 45.5 and 6.25 have exact binary forms, so the query can compare them with = after they have
    // passed through float.
    placed.meta.lat = 45.5f;
    placed.meta.lon = 6.25f;
    ingest(good, std::move(placed));
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lat = 45.5 AND lon "
                           "= 6.25",
                           {good}),
              1);
}

// A later ingest replaces the position of a row it finds, and a frame without one clears it to
// NULL, unless location_manual is set: then 10.0,20.0 stays in both cases.
TEST_F(IngestFrame, AStoredRowTakesTheFramesPositionUnlessPlacedByHand) {
    struct Case {
        const char* name;
        bool by_hand;
        std::optional<float> lat, lon;
        const char* expected; // the stored "lat,lon", or "none"
    };
    const Case cases[] = {
        {"placed", false, 45.5f, 6.25f, "45.5,6.25"},
        {"placed by hand", true, 45.5f, 6.25f, "10.0,20.0"},
        {"unplaced", false, std::nullopt, std::nullopt, "none"},
        {"unplaced, by hand", true, std::nullopt, std::nullopt, "10.0,20.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = unique_id("stored");
        store_.sql("INSERT INTO images (lr_id, catalog, session_id, lat, lon, location_manual) "
                   "VALUES (?, 'src', 7, 10.0, 20.0, ?)",
                   {id, c.by_hand});
        auto frame = frame_of(800, 600);
        frame.meta.lat = c.lat;
        frame.meta.lon = c.lon;
        server::IngestIdentity identity;
        identity.file_size = 1234;
        identity.rel_dir = "day";
        ingest(id, std::move(frame), identity);
        // Joining with a NULL gives NULL in SQL, so COALESCE yields "none" as soon as either
        // coordinate is missing.
        auto r = store_.sql("SELECT COALESCE(CAST(lat AS VARCHAR) || ',' || CAST(lon AS VARCHAR), "
                            "'none'), file_size, rel_dir FROM images WHERE lr_id = ?",
                            {id});
        ASSERT_EQ(r.row_count(), 1u);
        EXPECT_EQ(r.get_text(0, 0), c.expected);
        // The file facts go in either way.
        EXPECT_EQ(r.get_int64(0, 1), 1234);
        EXPECT_EQ(r.get_text(0, 2), "day");
    }
}

// The observation wins over the frame: its position 46.5, 7.25 and its time replace those of the
// file. Each zone becomes a detection with its detectorClass as the class, or "animal" where it
// has none, and a zone in state rejected is kept as well.
TEST_F(IngestFrame, AnObservedPhotoTakesThePhoneBoxesPlaceAndTime) {
    const std::string id = unique_id("phone");
    store_.sql("INSERT INTO mobile_observations (id, device_id, received_at, image_digest, "
               "photo_lr_id, payload, lat, lon, captured_at) VALUES ('o1', 'dev_1', 5, 'd', ?, "
               "?, 46.5, 7.25, '2024-05-06T07:08:09')",
               {id, std::string(R"({"observationId":"o1","zones":[)"
                                R"({"box":{"x1":0.1,"y1":0.2,"x2":0.4,"y2":0.6},"state":"rejected",)"
                                R"("detectorClass":"bird"},)"
                                R"({"box":{"x1":0.5,"y1":0.5,"x2":0.9,"y2":0.9},"state":"rejected"}]})")});
    // The observation's row was inserted by SQL, so this adds the photo to the in-memory set of
    // observed ones too. The photo at the end of the test is in neither and costs no query.
    store_.app().mobile->observed.with([&](auto& ids) { ids.insert(id); });

    // Without any detector loaded, and with the file's own position and time overridden.
    const auto before = server::preset_queries();
    auto frame = frame_of(800, 600);
    frame.meta.lat = 10.0f;
    frame.meta.lon = 10.0f;
    frame.meta.captured_at = "2001-01-01T00:00:00";
    ingest(id, std::move(frame));
    EXPECT_EQ(server::preset_queries(), before + 1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lat = 46.5 AND "
                           "lon = 7.25 AND captured_at = TIMESTAMP '2024-05-06 07:08:09'",
                           {id}),
              1);
    auto boxes = store_.sql("SELECT d.animal_class, d.rtdetr_confidence FROM detections d JOIN images i "
                            "ON i.id = d.image_id WHERE i.lr_id = ? ORDER BY d.bbox_x",
                            {id});
    ASSERT_EQ(boxes.row_count(), 2u);
    EXPECT_EQ(boxes.get_text(0, 0), "bird");
    EXPECT_EQ(boxes.get_text(1, 0), "animal");
    EXPECT_EQ(boxes.get_double(0, 1), 1.0);

    // A photo without an observation costs no query.
    ingest(unique_id("plain"), frame_of(800, 600));
    EXPECT_EQ(server::preset_queries(), before + 1);
}

// Identity fields that are set reach their columns and unset ones stay NULL. No pixel_sig was
// given and there is no PhotoLab frame, so pixel_sig and frame_basis are NULL, while dxo_pending
// is false and not NULL.
TEST_F(IngestFrame, FileFactsFollowTheIdentity) {
    const std::string file = unique_id("file");
    server::IngestIdentity id = file_identity();
    id.dop_sig = "absent";
    ingest(file, frame_of(800, 600), id);
    auto r = store_.sql("SELECT file_mtime, file_size, file_ino, rel_dir, sidecar_sig, pixel_sig, "
                        "dop_sig, dxo_pending, frame_basis, lr_path, thumbnail_path FROM images "
                        "WHERE lr_id = ?",
                        {file});
    ASSERT_EQ(r.row_count(), 1u);
    EXPECT_EQ(r.get_int64(0, 0), 1700000000);
    EXPECT_EQ(r.get_int64(0, 1), 1234);
    EXPECT_EQ(r.get_int64(0, 2), 99);
    EXPECT_EQ(r.get_text(0, 3), "trip/day1");
    EXPECT_EQ(r.get_text(0, 4), "absent");
    EXPECT_FALSE(r.get_text(0, 5).has_value());
    EXPECT_EQ(r.get_text(0, 6), "absent");
    EXPECT_EQ(r.get_bool(0, 7), false);
    EXPECT_FALSE(r.get_text(0, 8).has_value());
    EXPECT_EQ(r.get_text(0, 9), id.path);
    ASSERT_TRUE(r.get_text(0, 10));
    EXPECT_TRUE(std::filesystem::exists(*r.get_text(0, 10)));

    // A PhotoLab frame is recorded only together with its .dop signature.
    const std::string dxo = unique_id("dxo");
    server::IngestIdentity with_dxo;
    with_dxo.dop_sig = "5:6";
    // The row's frame_w and frame_h come from here: 640x480 and not the 800x600 of the decoded
    // frame. The last value ends up as dxo_pending.
    with_dxo.dxo = server::DxoFrame{"v1", "sig", {}, 640, 480, true};
    ingest(dxo, frame_of(800, 600), with_dxo);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND frame_basis = 'dxo' "
                           "AND frame_w = 640 AND frame_h = 480 AND dxo_variant = 'v1' AND "
                           "dxo_preview_sig = 'sig' AND dxo_pending AND dop_sig = '5:6'",
                           {dxo}),
              1);

    // A catalog photo has no file facts: they stay NULL, the develop signature is written.
    const std::string lr = unique_id("lr");
    server::IngestIdentity catalog_photo;
    catalog_photo.develop_sig = "d:abc";
    ingest(lr, frame_of(800, 600), catalog_photo);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND file_mtime IS NULL "
                           "AND file_size IS NULL AND rel_dir IS NULL AND file_ino IS NULL AND "
                           "content_hash IS NULL AND develop_sig = 'd:abc' AND thumb_version > 0",
                           {lr}),
              1);
}

// The label is made unique because the scan line is looked up by it, and other stored photos may
// have written to the same file.
TEST_F(IngestFrame, WritesOneScanLinePerStoredPhoto) {
    const std::string id = unique_id("line");
    const std::string label = unique_id("label");
    ingest(id, frame_of(800, 600), {}, label);
    const auto path = applog::scan_log_path();
    ASSERT_TRUE(path);
    const std::string text = testing_support::read_file(*path);
    const std::string wanted = " ingest " + label + " acquire=12ms rtdetr=";
    const auto at = text.find(wanted);
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts from the match to the end of that line, so that the checks below cannot match text of a
    // later line. The two timings vary from run to run, so only the words around them are
    // compared.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find("ms bioclip="), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("ms dets=0")) << line;
    EXPECT_EQ(session_count(), 1);
}

// Six photos wait for the writer together and are written as one group. Session 7 starts at 0 and
// gains three; session 8 starts at 5 and gains two, which makes 7. Each session's count must go up
// by its own number of stored photos, and the photo refused for session 404 must neither be
// counted nor take the others with it.
TEST_F(IngestFrame, PhotosStoredInOneGroupCountOncePerSession) {
    store_.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (8, 'src', 5)");
    struct Case {
        std::int64_t session;
        bool stored;
    };
    // Session 404 does not exist: its photo fails inside the group, which is written again
    // without it.
    static const Case cases[] = {{7, true}, {8, true}, {7, true}, {404, false}, {7, true},
                                 {8, true}};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ids.push_back(unique_id("group"));
    // Declared outside the block that holds the writer: if the wait below fails, the block's end
    // frees the writer before the threads are joined, and they can finish.
    std::vector<std::jthread> workers;
    {
        // The writer held until every photo waits for it, so that they share one group.
        auto held = store_.app().db.writer.lock();
        // The index is captured by value: by reference, a thread could read it after the loop has
        // moved on.
        for (std::size_t i = 0; i < std::size(cases); ++i)
            workers.emplace_back([&, i] {
                server::ingest_frame(store_.state(), "src", cases[i].session, ids[i],
                                     frame_of(800, 600), {}, 800, "label", 0, std::nullopt);
            });
        // Goes on only once all six are queued; releasing the writer sooner could split them over
        // several groups.
        ASSERT_TRUE(testing_support::wait_until([&] {
            return store_.app().db.writer.grouped_waiting() == std::size(cases);
        }));
    }
    // Destroying the jthreads joins them, so every ingest has ended before the rows are read.
    workers.clear();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rows(ids[i]), cases[i].stored ? 1 : 0) << i;
        EXPECT_EQ(skips(ids[i], "store_error"), cases[i].stored ? 0 : 1) << i;
        // One journal entry a stored photo, carrying the photo's revision.
        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM changes WHERE lr_id = ?", {ids[i]}),
                  cases[i].stored ? 1 : 0)
            << i;
        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM changes c JOIN images i USING (lr_id) "
                               "WHERE c.lr_id = ? AND c.kind = 'detections_changed' AND "
                               "c.catalog = 'src' AND c.rev = i.rev AND i.rev = 1",
                               {ids[i]}),
                  cases[i].stored ? 1 : 0)
            << i;
    }
    EXPECT_EQ(session_count(), 3);
    EXPECT_EQ(store_.count("SELECT image_count FROM sessions WHERE id = 8"), 7);
}

/// The photo's row and boxes as JSON texts, without what differs between two photos (their
/// ids, lr_ids, thumbnail files and times).
std::string stored_photo(const ingest_fixture::Store& store, const std::string& lr_id) {
    // Selecting everything except a few columns means that a column added to images later is
    // compared without a change here.
    auto row = store.sql("SELECT to_json(i)::VARCHAR FROM (SELECT * EXCLUDE (id, lr_id, "
                         "thumbnail_path, analyzed_at, thumb_version) FROM images WHERE lr_id = "
                         "?) i",
                         {lr_id});
    // Ordering by bbox_x makes the text independent of the order the boxes were stored in. Without
    // boxes string_agg still gives one row, holding NULL, which becomes "none".
    auto boxes = store.sql(
        "SELECT string_agg(to_json(d)::VARCHAR, '|' ORDER BY d.bbox_x) FROM (SELECT bbox_x, "
        "bbox_y, bbox_w, bbox_h, animal_class, state, rtdetr_confidence, session_id FROM "
        "detections WHERE image_id = (SELECT id FROM images WHERE lr_id = ?)) d",
        {lr_id});
    if (row.row_count() != 1 || boxes.row_count() != 1) return "no row";
    return row.get_text(0, 0).value_or("?") + " boxes " + boxes.get_text(0, 0).value_or("none");
}

// Stores the same photo under two ids, once with absent_when_read false and once with it true, and
// expects equal rows and boxes. The PhotoLab case has file facts as well, since these bring the
// dop_sig without which the frame is not recorded.
TEST_F(IngestFrame, APhotoInsertedAtOnceStoresTheRowsOfTheUsualWay) {
    struct Case {
        const char* name;
        bool placed;
        bool file_facts;
        bool dxo;
        bool develop_sig;
        bool iptc_place;
        bool observed; // the phone's two boxes, one of them refused before
    };
    const Case cases[] = {
        {"bare", false, false, false, false, false, false},
        {"file facts and a position", true, true, false, false, false, false},
        {"a .dop without a PhotoLab frame", false, true, false, false, false, false},
        {"a PhotoLab frame", true, true, true, false, false, false},
        {"a catalog photo", true, false, false, true, false, false},
        {"a catalog place", true, false, false, false, true, false},
        {"boxes, one refused", false, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored[2];
        // The flag doubles as the index: stored[0] is the usual way, stored[1] the insert at once.
        for (const bool at_once : {false, true}) {
            const std::string id = unique_id("at-once");
            if (c.observed) {
                store_.sql("INSERT INTO mobile_observations (id, device_id, received_at, "
                           "image_digest, photo_lr_id, payload, lat, lon, captured_at) VALUES "
                           "(?, 'dev_1', 5, 'd', ?, ?, NULL, NULL, NULL)",
                           {"o-" + id, id,
                            std::string(R"({"observationId":"o","zones":[)"
                                        R"({"box":{"x1":0.1,"y1":0.2,"x2":0.4,"y2":0.6},)"
                                        R"("state":"rejected","detectorClass":"bird"},)"
                                        R"({"box":{"x1":0.5,"y1":0.5,"x2":0.9,"y2":0.9},)"
                                        R"("state":"rejected"}]})")});
                store_.app().mobile->observed.with([&](auto& ids) { ids.insert(id); });
                // The refusal matches the second box: from 0.5 to 0.9 is a width and height of
                // 0.4. Only the bird box at 0.1 is left for the photo.
                store_.sql("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, "
                           "bbox_h) VALUES (?, 0.5, 0.5, 0.4, 0.4)",
                           {id});
            }
            auto frame = frame_of(800, 600);
            if (c.placed) {
                frame.meta.lat = 45.5f;
                frame.meta.lon = 6.25f;
            }
            frame.rating = 3;
            server::IngestIdentity identity;
            if (c.file_facts) {
                identity = file_identity();
                identity.content_hash = "h1";
                identity.pixel_sig = "p1";
                identity.dop_sig = "5:6";
            }
            if (c.dxo) identity.dxo = server::DxoFrame{"v1", "sig", {}, 640, 480, true};
            if (c.develop_sig) identity.develop_sig = "d:abc";
            if (c.iptc_place) {
                identity.apply_iptc_place = true;
                identity.location = "Marais";
                identity.city = "Arles";
                identity.country_code = "FR";
            }
            identity.absent_when_read = at_once;
            ingest(id, std::move(frame), identity);
            stored[at_once] = stored_photo(store_, id);
            EXPECT_EQ(skips(id, "store_error"), 0);
        }
        // Two failed ingests would also give equal texts, so the first must be shown to hold a
        // row.
        EXPECT_NE(stored[0], "no row");
        EXPECT_EQ(stored[1], stored[0]);
    }
    // The boxes case kept the phone's box that was not refused.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM detections"), 2);
}

TEST_F(IngestFrame, APhotoStoredSinceItWasReadIsWrittenTheUsualWay) {
    // Read as absent, but stored by the time its group is written: its insert fails, the group
    // goes on without it and the photo is written again over the row it finds. A photo that
    // fails either way ends with the usual way's error.
    const std::string lone_fail = unique_id("fail");
    // Taken on its own and without absent_when_read, this failure gives the error text that the
    // grouped photo of session 404 must end with too.
    server::ingest_frame(store_.state(), "src", 404, lone_fail, frame_of(800, 600), {}, 800,
                         "label", 0, std::nullopt);
    auto expected_error = store_.sql(
        "SELECT detail FROM analysis_skips WHERE lr_id = ? AND reason = 'store_error'",
        {lone_fail});
    ASSERT_EQ(expected_error.row_count(), 1u);
    const auto before = session_count();

    struct Case {
        std::int64_t session;
        bool stored_before;
        bool stored;
    };
    // The second photo is the one that has gained a row, the third fails whichever way it is
    // written, and the first and last show that new photos queued with them are still stored.
    static const Case cases[] = {
        {7, false, true}, {7, true, true}, {404, false, false}, {7, false, true}};
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        ids.push_back(unique_id("since"));
        if (c.stored_before)
            store_.sql("INSERT INTO images (lr_id, catalog, session_id, lat, lon) VALUES (?, "
                       "'src', 7, 10.0, 20.0)",
                       {ids.back()});
    }
    std::vector<std::jthread> workers;
    {
        // Held over the queueing so that all four are written together. The rows stored beforehand
        // are in place by now, since Store::sql takes this same lock.
        auto held = store_.app().db.writer.lock();
        for (std::size_t i = 0; i < std::size(cases); ++i)
            workers.emplace_back([&, i] {
                auto frame = frame_of(800, 600);
                frame.meta.lat = 45.5f;
                frame.meta.lon = 6.25f;
                server::IngestIdentity identity;
                identity.file_size = 4321;
                // Says that the photo had no row when it was read, which is no longer true for the
                // second case.
                identity.absent_when_read = true;
                server::ingest_frame(store_.state(), "src", cases[i].session, ids[i],
                                     std::move(frame), std::move(identity), 800, "label", 0,
                                     std::nullopt);
            });
        ASSERT_TRUE(testing_support::wait_until([&] {
            return store_.app().db.writer.grouped_waiting() == std::size(cases);
        }));
    }
    workers.clear();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lat = 45.5 AND "
                               "lon = 6.25 AND file_size = 4321 AND session_id = 7",
                               {ids[i]}),
                  cases[i].stored ? 1 : 0);
        EXPECT_EQ(rows(ids[i]), cases[i].stored ? 1 : 0);
        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM changes WHERE lr_id = ? AND kind = "
                               "'detections_changed'",
                               {ids[i]}),
                  cases[i].stored ? 1 : 0);
        auto error = store_.sql(
            "SELECT detail FROM analysis_skips WHERE lr_id = ? AND reason = 'store_error'",
            {ids[i]});
        ASSERT_EQ(error.row_count(), cases[i].stored ? 0u : 1u);
        if (!cases[i].stored) {
            EXPECT_EQ(error.get_text(0, 0), expected_error.get_text(0, 0));
        }
    }
    // Every stored photo counts once, the one stored over too.
    EXPECT_EQ(session_count(), before + 3);
}

// Everything of one photo is stored in one transaction: when its row is refused, no row, count or
// scan line may remain.
TEST_F(IngestFrame, FailingPersistChangesNothing) {
    // A session that does not exist: the photo's row breaks its session reference.
    const std::string id = unique_id("fail");
    const std::string label = unique_id("label");
    server::ingest_frame(store_.state(), "src", 404, id, frame_of(800, 600), {}, 800, label, 0,
                         std::nullopt);
    EXPECT_EQ(rows(id), 0);
    EXPECT_EQ(session_count(), 0);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images"), 0);
    const auto path = applog::scan_log_path();
    ASSERT_TRUE(path);
    // The file may not exist yet when no photo has been stored, and then counts as empty.
    const std::string text =
        std::filesystem::exists(*path) ? testing_support::read_file(*path) : std::string();
    // The space after the label keeps a label ending in 1 from matching one ending in 12.
    EXPECT_EQ(text.find(" ingest " + label + " "), std::string::npos);
}

} // namespace ingest_frame_test

namespace ingest_frame_test {

// Uses a store of its own so that diag_dump is set before the state is created. The dump is a PNG
// of the frame, named after the photo's id, and a row in analysis_diag.csv with the id, the file
// name heron.jpg and the full path.
TEST(IngestFrameDiagDump, WritesTheFrameAndARowWhenSwitchedOn) {
    server_tests::test_home();
    ingest_fixture::Store store(
        std::vector<std::pair<std::string, std::string>>{{"diag_dump", "1"}});
    store.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (7, 'src', 0)");
    const std::string id = unique_id("diag");
    server::IngestIdentity identity;
    identity.path = "/photos/heron.jpg";
    server::ingest_frame(store.state(), "src", 7, id, frame_of(900, 600), std::move(identity), 800,
                         "label", 0, std::nullopt);
    const auto folder = server::diag_dump_dir(store.state());
    EXPECT_TRUE(
        std::filesystem::exists(folder / ("source_frame_" + server::diag_file_part(id) + ".png")));
    const auto csv = testing_support::read_file(folder / "analysis_diag.csv");
    EXPECT_NE(csv.find("\"source\",\"" + id + "\",\"heron.jpg\",\"master\",\"/photos/heron.jpg\""),
              std::string::npos)
        << csv;
}

} // namespace ingest_frame_test
