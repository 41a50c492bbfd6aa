// Folder scans over files another program handled the ordinary Linux way: photos saved through
// a temporary file renamed over them one after another (on ext4 each save takes the number the
// previous one freed) and a photo moved over its namesake. Each photo's box, species and place
// stay with its picture, through an ordinary scan and a full rescan.
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <sys/stat.h>

#include <map>

namespace source_scan_identity_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

std::uint64_t inode_of(const fs::path& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

/// Saves `path` as a metadata editor does: the same picture with a comment segment, written to
/// a temporary file beside it and renamed over it.
void save_through_temporary(const fs::path& path, const std::string& comment) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t length = comment.size() + 2;
    std::string edited = bytes.substr(0, 2); // SOI
    edited += "\xFF\xFE";
    edited += char(length >> 8);
    edited += char(length & 0xFF);
    edited += comment;
    edited += bytes.substr(2);
    const fs::path temporary = path.string() + "_tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << edited;
    }
    fs::rename(temporary, path);
}

struct Work {
    std::string lr_id;
    std::string species;
    double lat = 0;
};

} // namespace source_scan_identity_test

using namespace source_scan_identity_test;

TEST(FolderSourceIdentity, EditedAndReplacedPhotosKeepTheirWork) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full rescan" : "ordinary scan");
        Sources f;
        const fs::path root = f.dir() / "Photos";
        const std::vector<std::string> names = {
            "a.jpg", "b.jpg", "c.jpg", "d.jpg", "2024/x/IMG_00.JPG", "2024/y/IMG_00.JPG"};
        std::uint32_t width = 900;
        for (const std::string& name : names)
            Sources::jpeg(root / name, width += 16, 600);
        f.post_json("/source/add", {{"path", root.string()}});
        ASSERT_TRUE(f.settle());

        // A drawn box with a validated species and a hand-set place on every photo.
        std::map<std::string, Work> work;
        double lat = 10;
        for (const std::string& name : names) {
            const std::string path = (root / name).string();
            Work w;
            w.lr_id = f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {path})
                          .get_text(0, 0)
                          .value_or("");
            ASSERT_FALSE(w.lr_id.empty()) << name;
            w.species = "Species of " + name;
            w.lat = lat += 1;
            f.sql("INSERT INTO detections (image_id, state, validated_species, manual, bbox_x, "
                  "bbox_y, bbox_w, bbox_h) SELECT id, 'validated', ?, TRUE, 0.1, 0.2, 0.3, 0.4 "
                  "FROM images WHERE lr_id = ?",
                  {w.species, w.lr_id});
            f.sql("UPDATE images SET lat = ?, lon = 5, location_manual = TRUE, "
                  "location_accuracy_m = 10 WHERE lr_id = ?",
                  {w.lat, w.lr_id});
            work[name] = w;
        }

        // a, b and c saved in turn; d untouched; x moved over its namesake y.
        const std::uint64_t a_before = inode_of(root / "a.jpg");
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            save_through_temporary(root / name, std::string("edited ") + name);
        RecordProperty("b_took_a_number", inode_of(root / "b.jpg") == a_before ? "yes" : "no");
        fs::rename(root / "2024/x/IMG_00.JPG", root / "2024/y/IMG_00.JPG");

        f.post_json("/source/scan", {{"name", "Photos"}, {"full", full}});
        ASSERT_TRUE(f.settle());

        const std::map<std::string, std::string> expected_owner = {
            {"a.jpg", "a.jpg"},
            {"b.jpg", "b.jpg"},
            {"c.jpg", "c.jpg"},
            {"d.jpg", "d.jpg"},
            {"2024/y/IMG_00.JPG", "2024/x/IMG_00.JPG"},
        };
        for (const auto& [path, owner] : expected_owner) {
            SCOPED_TRACE(path);
            const Work& w = work.at(owner);
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lr_path = ? AND "
                              "location_manual AND abs(lat - ?) < 0.001",
                              {w.lr_id, (root / path).string(), w.lat}),
                      1);
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = "
                              "d.image_id WHERE i.lr_path = ? AND d.state = 'validated' AND "
                              "d.validated_species = ? AND abs(d.bbox_w - 0.3) < 0.001",
                              {(root / path).string(), w.species}),
                      1);
        }
        // The replaced photo alone is retired, with its work.
        const std::string replaced = work.at("2024/y/IMG_00.JPG").lr_id;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {replaced}), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), 1);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed' AND "
                          "lr_id = ?",
                          {replaced}),
                  1);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), 5);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections"), 5);
    }
}
