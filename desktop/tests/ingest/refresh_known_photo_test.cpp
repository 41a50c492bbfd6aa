// Refresh of a known folder photo: a metadata-only rewrite keeps the boxes, new pixels analyse
// the photo again (or, with no detector, show and wait for one), sidecar positions, a failing
// detector, and a PhotoLab rendering as the frame.
#include "desktop/ingest/refresh_known_photo.hpp"

#include "core/pixel_sig/pixel_sig.hpp"
#include "desktop/models/detector_backlog.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace refresh_known_photo_test {

using server::RefreshOutcome;

// Written in lower case here and in the sidecar, while the cached rendering's file name has it in
// upper case.
constexpr const char* kUuid = "ab12cd34-0000-4000-8000-00000000c0de";

// The description goes in unescaped as attributes of rdf:Description, so callers pass well-formed
// attribute text such as xmp:Rating="2".
std::string sidecar_xmp(const std::string& description) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " +
           description + "/></rdf:RDF></x:xmpmeta>";
}

// The same JPEG with a comment segment after its start marker: other metadata, same image data.
std::string with_comment(const std::string& jpeg, const std::string& comment) {
    // A JPEG segment length counts its own two bytes but not the marker. The 22 characters of
    // "rewritten by an editor" give 24, stored high byte first as 0x00 0x18. The comment can hold
    // at most 65533 bytes before the length overflows its two bytes.
    const std::size_t len = comment.size() + 2;
    std::string segment = "\xFF\xFE";
    segment += static_cast<char>(len >> 8);
    segment += static_cast<char>(len & 0xFF);
    segment += comment;
    // The first two bytes are the start marker, which has to stay in front; everything after it is
    // copied unchanged, so the image data is the same.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Failure is reported by the expectation and gives an empty string, since a helper that returns a
// value cannot use ASSERT.
std::string sig_of(const std::string& bytes) {
    auto sig = pixel_sig::pixel_sig(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(sig);
    return sig.value_or("");
}

// One known photo on disk with a matching row and one undecided box. A test changes the files,
// passes item() to the refresh as the scan would, then compares the row, the box and the events.
// No detector is loaded unless the test calls load_detector().
class RefreshKnownPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        photo_ = dir_ / "bird.jpg";
        original_ = ingest_fixture::jpeg_of(96, 64);
        testing_support::write_file(photo_, original_);
        // The stored signature is that of the file on disk, so only a real change of the image
        // data counts as new pixels. The file size of 11 is deliberately not the real one, which
        // makes a newly stored size visible.
        store_.sql("INSERT INTO images (lr_id, lr_path, lat, lon, pixel_sig, rating, file_size) "
                   "VALUES ('folder:1', ?, 10.5, 20.25, ?, 1, 11)",
                   {photo_.string(), sig_of(original_)});
        image_id_ = store_.count("SELECT id FROM images WHERE lr_id = 'folder:1'");
        // The box is undecided, so a new analysis may replace it. Its id is kept to recognise this
        // very row later.
        box_id_ = store_.count("INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                               "animal_class, state, candidates) VALUES (?, 0.1, 0.1, 0.2, 0.2, "
                               "'birds', 'to_review', '[]') RETURNING id",
                               {image_id_});
        // Events from the setup are thrown away, so event_names() reports only what the refresh
        // sent.
        store_.drain_events();
    }

    // The kind selects the model fixture, which lets a test load one that fails. A failed ASSERT
    // here leaves only this helper, not the calling test.
    void load_detector(const std::string& kind = "detector") {
        auto detector = inference::load_rtdetr_from_file(model_fixtures::model_once(kind), false);
        ASSERT_TRUE(detector.has_value()) << detector.error().message;
        store_.app().detector.set(*detector);
    }

    // Describes the photo as a scan would report it. The two flags are given by the test and not
    // worked out from the files, so they have to agree with what the test wrote.
    source_scan::RefreshItem item(bool content_changed, bool dop_changed = false) const {
        source_scan::RefreshItem it;
        it.lr_id = "folder:1";
        it.path = photo_.string();
        it.rel_dir = "";
        it.sidecar_sig = "1:1";
        it.dop_sig = "absent";
        it.mtime = 1700000000;
        // Read from disk at the time of the call, so the photo must be written before item() is
        // called.
        it.size = std::filesystem::file_size(photo_);
        it.ino = 42;
        it.content_changed = content_changed;
        it.dop_changed = dop_changed;
        return it;
    }

    // Binds the image id, so the SQL needs exactly one placeholder. A missing row and a NULL value
    // give different texts, which keeps the two apart in a failed comparison.
    std::string text(const std::string& sql) {
        auto r = store_.sql(sql, {image_id_});
        return r.row_count() ? r.get_text(0, 0).value_or("NULL") : "<no row>";
    }

    // Looks for the original row by id: 1 when it survived, 0 when it was replaced, even if a new
    // box lies in the same place.
    std::int64_t boxes_like_before() {
        return store_.count("SELECT COUNT(*) FROM detections WHERE id = ?", {box_id_});
    }

    // Draining empties the queue, so a second call returns only events sent since the first. Tests
    // that need the list twice keep it in a variable.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (auto& [name, payload] : store_.drain_events())
            names.push_back(name);
        return names;
    }

    testing_support::TempDir dir_;
    ingest_fixture::Store store_;
    std::filesystem::path photo_;
    std::string original_;
    std::int64_t image_id_ = 0;
    std::int64_t box_id_ = 0;
};

TEST_F(RefreshKnownPhoto, MetadataRewriteRefreshesFactsAndKeepsBoxes) {
    load_detector();
    testing_support::write_file(photo_, with_comment(original_, "rewritten by an editor"));
    // The position is in degrees and decimal minutes: 48 + 51.396 / 60 = 48.857 and 2 + 21.132 /
    // 60 = 2.352 after rounding, the values expected below.
    testing_support::write_file(dir_ / "bird.xmp",
                                sidecar_xmp("xmp:Rating=\"4\" xmp:Label=\"Red\" "
                                            "exif:GPSLatitude=\"48,51.396N\" "
                                            "exif:GPSLongitude=\"2,21.132E\""));

    // A detector is loaded and the content is flagged as changed, yet the equal image-data
    // signature keeps the photo from being analysed again.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(true), false),
              RefreshOutcome::Refreshed);
    EXPECT_EQ(boxes_like_before(), 1);
    // Rating, label and position all come from the sidecar; the label "Red" is stored in lower
    // case.
    EXPECT_EQ(text("SELECT rating::VARCHAR || ' ' || color_label || ' ' || round(lat, 3)::VARCHAR "
                   "|| ' ' || round(lon, 3)::VARCHAR FROM images WHERE id = ?"),
              "4 red 48.857 2.352");
    // The file identity is stored, the image-data signature unchanged.
    EXPECT_EQ(text("SELECT file_size::VARCHAR FROM images WHERE id = ?"),
              std::to_string(std::filesystem::file_size(photo_)));
    EXPECT_EQ(text("SELECT pixel_sig FROM images WHERE id = ?"), sig_of(original_));
    // The whole list is compared, so an image-updated event for a picture that looks the same
    // would fail here.
    EXPECT_EQ(event_names(), std::vector<std::string>{"wrenlo://species-identified"});
}

TEST_F(RefreshKnownPhoto, NewPixelsAnalyseThePhotoAgain) {
    load_detector();
    // Other dimensions than the stored 96 x 64 picture, so the image-data signature differs as
    // well.
    const std::string changed = ingest_fixture::jpeg_of(120, 80);
    testing_support::write_file(photo_, changed);

    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(true), false),
              RefreshOutcome::Reanalysed);
    EXPECT_EQ(boxes_like_before(), 0) << "the undecided box is replaced";
    EXPECT_GT(store_.count("SELECT COUNT(*) FROM detections WHERE image_id = ?", {image_id_}), 0)
        << "the detector boxes the fixture colour";
    // The new signature is stored with the new boxes; with the old one left in place, a later
    // refresh would take these pixels for new again.
    EXPECT_EQ(text("SELECT pixel_sig FROM images WHERE id = ?"), sig_of(changed));
    EXPECT_EQ(text("SELECT (thumb_version > 0)::VARCHAR FROM images WHERE id = ?"), "true");
    // The colon of "folder:1" is an underscore in the thumbnail's file name.
    const auto thumb = server::thumb_path_for(store_.app().thumbs_dir, "folder_1", false);
    EXPECT_TRUE(std::filesystem::exists(thumb)) << thumb;
    const auto events = event_names();
    // Only the presence of this event matters here, whatever else the analysis sends.
    EXPECT_NE(std::find(events.begin(), events.end(), "wrenlo://image-updated"), events.end());
}

TEST_F(RefreshKnownPhoto, ForceAnalysesUnchangedPixels) {
    load_detector();
    // The file is untouched, so without the last argument this call would end as Refreshed, like
    // the metadata rewrite above.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(true), true),
              RefreshOutcome::Reanalysed);
    EXPECT_EQ(boxes_like_before(), 0);
}

TEST_F(RefreshKnownPhoto, UnknownPhotoIsNotDone) {
    // The path and size are those of a real file; only the id has no row. The refresh must not add
    // one or send an event.
    auto unknown = item(true);
    unknown.lr_id = "folder:unknown";
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), unknown, false),
              RefreshOutcome::NotDone);
    EXPECT_TRUE(event_names().empty());
}

TEST_F(RefreshKnownPhoto, StoredPositionWithoutANewOne) {
    // A sidecar without a position: a change of the sidecar alone keeps the stored position, a
    // re-read file without any position clears it.
    struct Case {
        const char* name;
        bool content_changed;
        const char* position;
    };
    // The sidecar is the same in both cases and holds a rating but no position. Only
    // content_changed decides whether the missing position means "not mentioned", which keeps 10.5
    // 20.25, or "no longer there", which clears it.
    const Case cases[] = {{"sidecar only", false, "10.5 20.25"}, {"file re-read", true, "NULL"}};
    for (const Case& c : cases) {
        // The position is set again for each case, so a case that clears it cannot affect another
        // one.
        store_.sql("UPDATE images SET lat = 10.5, lon = 20.25 WHERE id = ?", {image_id_});
        testing_support::write_file(dir_ / "bird.xmp", sidecar_xmp("xmp:Rating=\"2\""));
        EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(c.content_changed), false),
                  RefreshOutcome::Refreshed)
            << c.name;
        // In SQL, joining text with a NULL gives NULL, so a cleared latitude or longitude reads as
        // the text 'NULL'.
        EXPECT_EQ(text("SELECT COALESCE(lat::VARCHAR || ' ' || lon::VARCHAR, 'NULL') FROM images "
                       "WHERE id = ?"),
                  c.position)
            << c.name;
        EXPECT_EQ(text("SELECT rating::VARCHAR FROM images WHERE id = ?"), "2") << c.name;
    }
}

TEST_F(RefreshKnownPhoto, NoDetectorShowsTheNewPixelsAndLeavesTheBoxesToTheBacklog) {
    // The photo is marked as analysed with three attempts used, so that the reset of both is
    // visible below.
    store_.sql("UPDATE images SET analyzed_at = now(), detector_attempts = 3 WHERE id = ?",
               {image_id_});
    const std::string changed = ingest_fixture::jpeg_of(120, 80);
    testing_support::write_file(photo_, changed);
    testing_support::write_file(dir_ / "bird.xmp", sidecar_xmp("xmp:Rating=\"5\""));

    // New pixels end as Refreshed and not Reanalysed, because no detector has looked at them.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(true), false),
              RefreshOutcome::Refreshed);
    // The old box stays for now; removing it before a detector has run would leave the photo
    // looking as if it had no animals.
    EXPECT_EQ(boxes_like_before(), 1);
    EXPECT_EQ(text("SELECT rating::VARCHAR FROM images WHERE id = ?"), "5");
    EXPECT_EQ(text("SELECT file_size::VARCHAR || ' ' || pixel_sig FROM images WHERE id = ?"),
              std::to_string(changed.size()) + " " + sig_of(changed))
        << "the file identity is stored, so the next scan leaves the photo alone";
    // Clearing the analysis mark and the attempts hands the photo to the backlog, and the raised
    // thumb_version goes with the new picture.
    EXPECT_EQ(text("SELECT COALESCE(analyzed_at::VARCHAR, 'none') || ' ' || "
                   "detector_attempts::VARCHAR || ' ' || (thumb_version > 0)::VARCHAR FROM "
                   "images WHERE id = ?"),
              "none 0 true");
    EXPECT_TRUE(std::filesystem::exists(
        server::thumb_path_for(store_.app().thumbs_dir, "folder_1", false)));
    EXPECT_EQ(event_names(), std::vector<std::string>{"wrenlo://image-updated"});
    // The writer lock is held only while the backlog is read; the lambda returns the result and
    // releases the lock before the checks.
    auto waiting = [&] {
        auto guard = store_.app().db.writer.lock();
        return server::detector_backlog(guard.conn());
    }();
    ASSERT_TRUE(waiting) << waiting.error().message;
    ASSERT_EQ(waiting->size(), 1u) << "the detector's backlog takes it once one is installed";
    EXPECT_EQ(waiting->front().lr_id, "folder:1");
}

TEST_F(RefreshKnownPhoto, FailingDetectorKeepsTheStoredBoxes) {
    // A model whose outputs break the detector's contract: every run fails.
    load_detector("detector_bad_labels");
    // The pixels really change, so the refresh has to run the detector and cannot end early on an
    // equal signature.
    const std::string changed = ingest_fixture::jpeg_of(120, 80);
    testing_support::write_file(photo_, changed);

    // Unlike a missing detector, a failing one leaves the whole refresh undone, so nothing of the
    // new picture may be stored.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(true), false),
              RefreshOutcome::NotDone);
    EXPECT_EQ(boxes_like_before(), 1) << "a failed run is no photo without animals";
    // Together with the check by id, this shows that no partial result was added beside the old
    // box.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM detections WHERE image_id = ?", {image_id_}), 1);
    EXPECT_EQ(text("SELECT pixel_sig FROM images WHERE id = ?"), sig_of(original_))
        << "the file identity stays, so the next scan retries";
    // No thumbnail of the new picture either: it would show next to boxes that belong to the old
    // one.
    EXPECT_FALSE(std::filesystem::exists(
        server::thumb_path_for(store_.app().thumbs_dir, "folder_1", false)));
    const auto events = event_names();
    EXPECT_EQ(std::find(events.begin(), events.end(), "wrenlo://image-updated"), events.end());
}

TEST_F(RefreshKnownPhoto, PhotoLabRenderingBecomesTheFrame) {
    load_detector();
    // A sidecar with one variant turned a quarter and cropped, and its rendering in the cache.
    testing_support::write_file(dir_ / "bird.jpg.dop",
                                "Sidecar = {\n"
                                "\tSoftware = \"DxO PhotoLab 7.2.0\",\n"
                                "\tSource = {\n"
                                "\t\tItems = {\n"
                                "\t\t\t{\n"
                                "\t\t\t\tUuid = \"" +
                                    std::string(kUuid) +
                                    "\",\n"
                                    "\t\t\t\tModificationDate = \"2024-05-01T10:00:00Z\",\n"
                                    "\t\t\t\tOrientation = 6,\n"
                                    "\t\t\t\tSettings = {\n"
                                    "\t\t\t\t\tBase = {\n"
                                    "\t\t\t\t\t\tCropRect = {\n"
                                    "\t\t\t\t\t\t\t0.25,\n\t\t\t\t\t\t\t0,\n"
                                    "\t\t\t\t\t\t\t0.5,\n\t\t\t\t\t\t\t1,\n"
                                    "\t\t\t\t\t\t},\n"
                                    "\t\t\t\t\t},\n"
                                    "\t\t\t\t},\n"
                                    "\t\t\t},\n"
                                    "\t\t},\n"
                                    "\t},\n"
                                    "}\n");
    const auto root = dir_ / "DxO PhotoLab 7";
    // The entry lies a few folders below the root, so the lookup has to search the tree under
    // previews.
    const auto folder = root / "previews" / "a" / "b";
    std::filesystem::create_directories(folder);
    // The name is the variant's id in upper case plus a suffix. The sidecar has the id in lower
    // case, so the match must not depend on case.
    const auto rendering = folder / ("AB12CD34-0000-4000-8000-00000000C0DE-1.OPENTRY");
    // 80 x 48, a size and shape of its own, so the stored frame cannot be mistaken for that of the
    // 96 x 64 photo.
    testing_support::write_file(rendering, ingest_fixture::jpeg_of(80, 48));
    store_.app().dxo_roots_override.set(
        std::vector{dxo_cache::CacheRoot::from_path(root)});

    // Only the rendering sidecar is flagged as changed and nothing is forced. The photo is
    // analysed again because its frame is now the rendering, although the pixels of its own file
    // are the same.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(false, true), false),
              RefreshOutcome::Reanalysed);
    // The rendering, turned a quarter, is 48 x 80.
    EXPECT_EQ(text("SELECT frame_basis || ' ' || frame_w::VARCHAR || 'x' || frame_h::VARCHAR || "
                   "' ' || dxo_variant || ' ' || dxo_pending::VARCHAR FROM images WHERE id = ?"),
              std::string("dxo 48x80 ") + kUuid + " false");
    // The four CropRect numbers are joined with colons, and Orientation 6 becomes a rotation of
    // 90. The sidecar sets no straightening, hence 0.0.
    EXPECT_EQ(text("SELECT frame_geometry FROM images WHERE id = ?"),
              R"({"crop":"0.25:0:0.5:1","rotation":90,"straighten":0.0})");
    // The stored signature is that of the cache entry, which lets the next refresh recognise the
    // same rendering. The entry is looked up here while the file still exists, as it is removed
    // further down.
    EXPECT_EQ(text("SELECT dxo_preview_sig FROM images WHERE id = ?"),
              dxo_cache::newest_entry(folder, "AB12CD34-")->sig());
    EXPECT_EQ(boxes_like_before(), 0);

    // The same rendering again: nothing to analyse.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(false, true), false),
              RefreshOutcome::Refreshed);

    // The rendering leaves the cache: the photo waits for PhotoLab, even when forced.
    std::filesystem::remove(rendering);
    // Forcing normally analyses unchanged pixels, but here the frame's picture is missing.
    // Analysing the photo file instead would place the boxes in another frame.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(false, true), true),
              RefreshOutcome::Refreshed);
    // The frame is not reset while the sidecar still asks for a rendering.
    EXPECT_EQ(text("SELECT frame_basis FROM images WHERE id = ?"), "dxo");

    // The sidecar is deleted: the photo is analysed from its file, and the frame is its own.
    std::filesystem::remove(dir_ / "bird.jpg.dop");
    // Without a sidecar there is no rendering to wait for. The frame changes back, so the boxes
    // are made again even though neither the photo's pixels changed nor a run is forced.
    EXPECT_EQ(server::refresh_known_photo_with(store_.state(), item(false, true), false),
              RefreshOutcome::Reanalysed);
    // All four frame columns are cleared together; a leftover crop or signature would describe a
    // rendering that is no longer used.
    EXPECT_EQ(text("SELECT COALESCE(frame_basis, 'NULL') || ' ' || COALESCE(dxo_variant, 'NULL') "
                   "|| ' ' || COALESCE(dxo_preview_sig, 'NULL') || ' ' || "
                   "COALESCE(frame_geometry, 'NULL') FROM images WHERE id = ?"),
              "NULL NULL NULL NULL");
}

} // namespace refresh_known_photo_test
