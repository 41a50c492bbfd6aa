// A rescan of a folder source brings known photos up to date after another program changed
// them: a rating and label written into the photo file itself or into its sidecar, and, with no
// detector loaded, a photo replaced by another picture.
#include "core/image_source/decode.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace refresh_rescan_test {

namespace fs = std::filesystem;
using sources_fixture::Sources;

// Serves as both the catalog's name and the name of its folder under the fixture's directory.
constexpr const char* kSource = "Shots";

// Runs one complete scan. Tests call it once to store the photos and again after changing them,
// and INSERT OR IGNORE lets the second call keep the catalog row. The batch status is read right
// after the call, so the scan has to be finished when it returns. A failed ASSERT leaves only this
// helper.
void scan(Sources& f, const fs::path& root) {
    f.sql("INSERT OR IGNORE INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
          {kSource, root.string()});
    server::run_source_scan(f.state(), kSource, root.string(), false, {});
    ASSERT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
}

/// An uncompressed RGB TIFF of the fixtures' test pattern.
void write_tiff(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    const auto bytes = fixtures::rgb_tiff(w, h, fixtures::pattern_rgb(int(w), int(h))).build();
    testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

/// Another program's edit of the file's own metadata.
void exiftool(const fs::path& file, const std::string& tags) {
    // -overwrite_original keeps exiftool from leaving a backup copy beside the photo in the
    // scanned folder. Its error text is joined to the output for the failure message. The tags
    // reach the shell unquoted, so their values cannot contain spaces, and the path must not
    // contain a single quote.
    const auto out = testing_support::run_command("exiftool -q -overwrite_original " + tags + " '" +
                                                  file.string() + "' 2>&1");
    ASSERT_EQ(out.exit_code, 0) << out.out;
}

// Both values are inserted without escaping, so they must be plain text that is valid inside an
// attribute.
std::string sidecar_xmp(const std::string& rating, const std::string& label) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
           rating + "\" xmp:Label=\"" + label + "\"/></rdf:RDF></x:xmpmeta>";
}

// "none" stands for a NULL column and "not stored" for a photo without a row, so a failed scan
// does not look like an unrated photo.
std::string rating_and_label(Sources& f, const fs::path& photo) {
    auto rows = f.sql("SELECT COALESCE(rating::VARCHAR, 'none') || ' ' || "
                      "COALESCE(color_label, 'none') FROM images WHERE lr_path = ?",
                      {photo.string()});
    return rows.row_count() ? rows.get_text(0, 0).value_or("?") : "not stored";
}

TEST(RefreshRescan, RatingAndLabelComeFromTheSidecarThenTheFile) {
    // Several cases write their tags with exiftool, so the test depends on it being installed.
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    struct Case {
        const char* name;
        const char* file;
        const char* embedded; // exiftool tags written into the file, or none
        const char* sidecar;  // rating and label of a new sidecar, or none
        const char* expected;
    };
    // Each result differs from the stored "3 green" except in the last case, where the file
    // changes but carries only a title. Where file and sidecar disagree, 4 red against 2 blue, the
    // sidecar wins.
    const Case cases[] = {
        {"a JPEG rated by another program", "a.jpg", "-XMP:Rating=4 -XMP:Label=Red", nullptr,
         "4 red"},
        {"a TIFF rated by another program", "t.tif", "-XMP:Rating=4 -XMP:Label=Red", nullptr,
         "4 red"},
        {"a sidecar written alone", "a.jpg", nullptr, "2|Blue", "2 blue"},
        {"the sidecar before the file", "t.tif", "-XMP:Rating=4 -XMP:Label=Red", "2|Blue",
         "2 blue"},
        {"neither holds one: the stored ones stay", "a.jpg", "-XMP:Title=Heron", nullptr,
         "3 green"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so a rating or sidecar from one case cannot reach the next.
        Sources f;
        const fs::path root = f.dir() / kSource;
        const fs::path photo = root / c.file;
        // A second photo that is never edited; it gives the final count of 2 something to compare
        // with.
        Sources::jpeg(root / "other.jpg");
        if (fs::path(c.file).extension() == ".tif")
            write_tiff(photo, 900, 600);
        else
            Sources::jpeg(photo);
        scan(f, root);
        // The photos start without a rating or label, so what is read at the end comes from the
        // update below or from the other program.
        ASSERT_EQ(rating_and_label(f, photo), "none none");
        // As set in this program before the other one touched the file.
        f.sql("UPDATE images SET rating = 3, color_label = 'green' WHERE lr_path = ?",
              {photo.string()});

        // The edit comes after the first scan, so the second one meets a known photo that has
        // changed and not a new one.
        if (c.embedded) exiftool(photo, c.embedded);
        if (c.sidecar) {
            const std::string both = c.sidecar;
            // "2|Blue" is cut at the bar into "2" and "Blue". The sidecar's path is made from a
            // copy, because replace_extension changes the path it is called on: a.jpg gives a.xmp.
            const auto bar = both.find('|');
            testing_support::write_file(fs::path(photo).replace_extension("xmp"),
                                        sidecar_xmp(both.substr(0, bar), both.substr(bar + 1)));
        }
        scan(f, root);
        EXPECT_EQ(rating_and_label(f, photo), c.expected);
        // Still two rows: the edited photo kept its row, and the sidecar was not stored as a
        // photo.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = ?", {kSource}), 2);
    }
}

// An empty string means that no row has this path, which the caller checks before using the id.
std::string lr_id_at(Sources& f, const fs::path& photo) {
    auto rows = f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {photo.string()});
    return rows.row_count() ? rows.get_text(0, 0).value_or("") : "";
}

/// Width x height of a JPEG answer.
std::string size_of(const std::string& jpeg) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
    auto decoded = image_source::decode_image_bytes(bytes, "answer.jpg");
    if (!decoded) return "undecodable";
    return std::to_string(decoded->width) + "x" + std::to_string(decoded->height);
}

// Reads the file as it is now, so a call after the replacement gives the signature of the new
// picture.
std::string sig_of(const fs::path& file) {
    const std::string bytes = testing_support::read_file(file);
    return pixel_sig::pixel_sig(
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .value_or("none");
}

// Another card's IMG_00.JPG copied over the stored one while no detector is installed.
TEST(RefreshRescan, ANewPictureWithoutADetectorShowsAndWaitsForTheDetector) {
    Sources f;
    const fs::path root = f.dir() / kSource;
    const fs::path photo = root / "IMG_00.JPG";
    // The old picture is 900 x 600 and its replacement 700 x 1000, so the size alone tells which
    // one an answer shows.
    Sources::jpeg(photo, 900, 600);
    Sources::jpeg(root / "IMG_01.JPG", 900, 600);
    scan(f, root);
    // The id is taken before the replacement. Every later check uses it, which also shows that the
    // photo kept its row.
    const std::string lr_id = lr_id_at(f, photo);
    ASSERT_FALSE(lr_id.empty());
    // Analysed earlier with a detector: a box, the analysis mark and a backlog attempt; its
    // display image made from the old picture.
    const std::int64_t box = f.count(
        "INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class, state, "
        "candidates) SELECT id, 0.1, 0.1, 0.2, 0.2, 'birds', 'to_review', '[]' FROM images "
        "WHERE lr_id = ? RETURNING id",
        {lr_id});
    // The version starts at 1, so the check for more than 1 below proves that the refresh raised
    // it.
    f.sql("UPDATE images SET analyzed_at = now(), detector_attempts = 2, thumb_version = 1 "
          "WHERE lr_id = ?",
          {lr_id});
    // File names use the safe form of the id, while the requests below use the id itself.
    const std::string safe = lrcat::safe_lr_id(lr_id);
    const fs::path display = server::thumb_path_for(f.app().thumbs_dir, safe, true);
    ASSERT_TRUE(server::write_thumb_file(display, ingest_fixture::jpeg_of(900, 600)));
    // Confirms that the old display image is being served; otherwise its later absence would prove
    // nothing.
    ASSERT_EQ(size_of(f.get("/thumbnail/" + lr_id).body), "900x600");

    // Written to the same path, so the scan has to treat it as a change of the stored photo.
    const auto replacement = fixtures::jpeg(700, 1000);
    testing_support::write_file(photo, std::string(replacement.begin(), replacement.end()));
    scan(f, root);

    // Both forms of the request must show the new picture; an old file left behind either of them
    // would still answer 900x600.
    EXPECT_EQ(size_of(f.get("/thumbnail/" + lr_id + "?s=1").body), "700x1000");
    EXPECT_EQ(size_of(f.get("/thumbnail/" + lr_id).body), "700x1000")
        << "the display image of the old picture is gone";
    // Checked after the request above, so the new picture was served without a file at the display
    // path.
    EXPECT_FALSE(fs::exists(display));
    auto row = f.sql("SELECT pixel_sig, (thumb_version > 1)::VARCHAR, "
                     "COALESCE(analyzed_at::VARCHAR, 'none'), detector_attempts::VARCHAR, "
                     "file_size FROM images WHERE lr_id = ?",
                     {lr_id});
    ASSERT_EQ(row.row_count(), 1u);
    EXPECT_EQ(row.get_text(0, 0), sig_of(photo));
    EXPECT_EQ(row.get_text(0, 1), "true");
    EXPECT_EQ(row.get_text(0, 2), "none") << "left for the detector's backlog";
    EXPECT_EQ(row.get_text(0, 3), "0");
    EXPECT_EQ(row.get_int64(0, 4), std::int64_t(fs::file_size(photo)));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE id = ?", {box}), 1)
        << "the boxes stay until a detector looks again";

    // Nothing changed since: the next scan finds both photos as they are, nothing refreshed.
    scan(f, root);
    // Both photos count as unchanged only if the previous scan stored the identity of the new
    // file. Otherwise IMG_00.JPG would be taken up again by each scan.
    EXPECT_EQ(f.count("SELECT unchanged FROM folder_scan_summary WHERE catalog = ?", {kSource}), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE id = ?", {box}), 1);
}

} // namespace refresh_rescan_test
