// A rescan of a folder source brings known photos up to date after another program changed
// them: a rating and label written into the photo file itself or into its sidecar.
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

constexpr const char* kSource = "Shots";

void scan(Sources& f, const fs::path& root) {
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
    const auto out = testing_support::run_command("exiftool -q -overwrite_original " + tags +
                                                  " '" + file.string() + "' 2>&1");
    ASSERT_EQ(out.exit_code, 0) << out.out;
}

std::string sidecar_xmp(const std::string& rating, const std::string& label) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
           rating + "\" xmp:Label=\"" + label + "\"/></rdf:RDF></x:xmpmeta>";
}

std::string rating_and_label(Sources& f, const fs::path& photo) {
    auto rows = f.sql("SELECT COALESCE(rating::VARCHAR, 'none') || ' ' || "
                      "COALESCE(color_label, 'none') FROM images WHERE lr_path = ?",
                      {photo.string()});
    return rows.row_count() ? rows.get_text(0, 0).value_or("?") : "not stored";
}

TEST(RefreshRescan, RatingAndLabelComeFromTheSidecarThenTheFile) {
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    struct Case {
        const char* name;
        const char* file;
        const char* embedded; // exiftool tags written into the file, or none
        const char* sidecar;  // rating and label of a new sidecar, or none
        const char* expected;
    };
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
        Sources f;
        const fs::path root = f.dir() / kSource;
        const fs::path photo = root / c.file;
        Sources::jpeg(root / "other.jpg");
        if (fs::path(c.file).extension() == ".tif")
            write_tiff(photo, 900, 600);
        else
            Sources::jpeg(photo);
        scan(f, root);
        ASSERT_EQ(rating_and_label(f, photo), "none none");
        // As set in this program before the other one touched the file.
        f.sql("UPDATE images SET rating = 3, color_label = 'green' WHERE lr_path = ?",
              {photo.string()});

        if (c.embedded) exiftool(photo, c.embedded);
        if (c.sidecar) {
            const std::string both = c.sidecar;
            const auto bar = both.find('|');
            testing_support::write_file(fs::path(photo).replace_extension("xmp"),
                                        sidecar_xmp(both.substr(0, bar), both.substr(bar + 1)));
        }
        scan(f, root);
        EXPECT_EQ(rating_and_label(f, photo), c.expected);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = ?", {kSource}), 2);
    }
}

} // namespace refresh_rescan_test
