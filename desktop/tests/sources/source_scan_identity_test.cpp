// Folder scans over files another program handled the ordinary Linux way: photos saved through
// a temporary file renamed over them one after another (on ext4 each save takes the number the
// previous one freed), a photo moved over its namesake, a new file given a deleted photo's
// number, size and time, and a save that keeps the size and time followed by a move. Each
// photo's box, species and place stay with its picture, through an ordinary scan and a full
// rescan.
#include "core/tests/support/test_support.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <random>
#include <thread>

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

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

/// A JPEG of `w` x `h` with a comment segment after SOI that brings it to `size` bytes; the
/// comment's text (first byte `mark`, then spaces) tells versions of one picture apart.
std::string jpeg_sized(std::uint32_t w, std::uint32_t h, std::size_t size, char mark = 'x') {
    const std::string picture = ingest_fixture::jpeg_of(w, h);
    const std::size_t length = size - picture.size(); // segment: marker, length, text
    std::string out = picture.substr(0, 2);
    out += "\xFF\xFE";
    out += char((length - 2) >> 8);
    out += char((length - 2) & 0xFF);
    out += mark;
    out += std::string(length - 5, ' ');
    out += picture.substr(2);
    return out;
}

/// A drawn box with a validated species and a hand-set place on the photo stored at `path`.
Work give_work(Sources& f, const fs::path& path, const std::string& species, double lat) {
    Work w;
    w.lr_id = f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {path.string()})
                  .get_text(0, 0)
                  .value_or("");
    EXPECT_FALSE(w.lr_id.empty()) << path;
    w.species = species;
    w.lat = lat;
    f.sql("INSERT INTO detections (image_id, state, validated_species, manual, bbox_x, bbox_y, "
          "bbox_w, bbox_h) SELECT id, 'validated', ?, TRUE, 0.1, 0.2, 0.3, 0.4 FROM images "
          "WHERE lr_id = ?",
          {w.species, w.lr_id});
    f.sql("UPDATE images SET lat = ?, lon = 5, location_manual = TRUE, location_accuracy_m = 10 "
          "WHERE lr_id = ?",
          {w.lat, w.lr_id});
    return w;
}

/// Whether the photo stored at `path` is `w`'s, with its box, species and place.
void expect_work_at(Sources& f, const fs::path& path, const Work& w) {
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lr_path = ? AND "
                      "location_manual AND abs(lat - ?) < 0.001",
                      {w.lr_id, path.string(), w.lat}),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                      "WHERE i.lr_path = ? AND d.state = 'validated' AND d.validated_species = ? "
                      "AND abs(d.bbox_w - 0.3) < 0.001",
                      {path.string(), w.species}),
              1);
}

/// The file's birth time, when the file system keeps one.
std::optional<std::int64_t> birth_of(const fs::path& path) {
    struct ::statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return std::int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
}

/// Waits, two seconds at most, until the clock file times are stamped from (the coarse real-time
/// clock) reads `ns` or later; false when it never did.
bool file_clock_passed(std::int64_t ns) {
    const auto coarse_now = [] {
        struct ::timespec t {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (coarse_now() < ns) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

/// Gives `path` the modification time of `like`, to the nanosecond (as `cp -p` does).
void copy_mtime(const fs::path& like, const fs::path& path) {
    struct ::stat st {};
    ASSERT_EQ(::stat(like.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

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
            work[name] = give_work(f, root / name, "Species of " + name, lat += 1);
            ASSERT_FALSE(work[name].lr_id.empty()) << name;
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
            expect_work_at(f, root / path, work.at(owner));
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

// A folder beside the build's fixtures: on the disk the checkout lies on, whose file system hands
// freed numbers on, where the tests' temporary folder may be a memory file system that never does.
class DiskFolder {
public:
    DiskFolder()
        : path_(testing_support::build_fixture_dir() /
                ("freed-number-" + std::to_string(::getpid()) + "-" +
                 std::to_string(std::random_device{}()))) {
        fs::create_directories(path_);
    }
    ~DiskFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    DiskFolder(const DiskFolder&) = delete;
    DiskFolder& operator=(const DiskFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(FolderSourceIdentity, NewFileOnAFreedNumberIsANewPhoto) {
    Sources f;
    const DiskFolder disk;
    const fs::path root = disk.path() / "Photos";
    // Two frames of one size, as uncompressed frames of a camera are.
    const std::size_t size = 4096 + std::max(ingest_fixture::jpeg_of(916, 600).size(),
                                             ingest_fixture::jpeg_of(1200, 800).size());
    write_bytes(root / "frame_1.jpg", jpeg_sized(916, 600, size));
    Sources::jpeg(root / "other.jpg", 940, 600);
    f.post_json("/source/add", {{"path", root.string()}});
    ASSERT_TRUE(f.settle());
    const Work deleted = give_work(f, root / "frame_1.jpg", "Species of frame 1", 11);

    // Made aside first, so that the new file in the folder is made in one step.
    const fs::path staged = disk.path() / "staged.jpg";
    const fs::path frame_1 = root / "frame_1.jpg";
    const std::string frame_1_bytes = read_bytes(frame_1);
    write_bytes(staged, jpeg_sized(1200, 800, size));
    copy_mtime(frame_1, staged);
    // The freed number goes to the next file made anywhere on the file system, so another
    // program may take it first: tried a few times, the photo put back in between.
    bool handed_on = false;
    std::optional<std::int64_t> deleted_birth;
    for (int attempt = 0; attempt < 10 && !handed_on; ++attempt) {
        const std::uint64_t freed = inode_of(frame_1);
        deleted_birth = birth_of(frame_1);
        fs::remove(frame_1);
        // The new file is made 20 ms after the deleted one was born, at the least.
        if (deleted_birth) {
            ASSERT_TRUE(file_clock_passed(*deleted_birth + 20'000'000));
        }
        fs::copy_file(staged, root / "frame_2.jpg");
        copy_mtime(staged, root / "frame_2.jpg");
        handed_on = inode_of(root / "frame_2.jpg") == freed;
        if (handed_on) break;
        fs::remove(root / "frame_2.jpg");
        write_bytes(frame_1, frame_1_bytes);
        copy_mtime(staged, frame_1);
        f.post_json("/source/scan", {{"name", "Photos"}});
        ASSERT_TRUE(f.settle());
        ASSERT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND file_ino = ?",
                          {deleted.lr_id, inode_of(frame_1)}),
                  1);
    }
    if (!handed_on)
        GTEST_SKIP() << "this file system did not give the freed number to the next file";
    if (!deleted_birth || !birth_of(root / "frame_2.jpg"))
        GTEST_SKIP() << "this file system keeps no birth times";
    ASSERT_EQ(fs::file_size(root / "frame_2.jpg"), size);

    f.post_json("/source/scan", {{"name", "Photos"}});
    ASSERT_TRUE(f.settle());

    // The new frame is a photo of its own, with no work; the deleted one's stays kept aside.
    const std::string new_id = f.sql("SELECT lr_id FROM images WHERE lr_path = ?",
                                     {(root / "frame_2.jpg").string()})
                                   .get_text(0, 0)
                                   .value_or("");
    ASSERT_FALSE(new_id.empty());
    EXPECT_NE(new_id, deleted.lr_id);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {new_id}), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND (lat IS NOT NULL OR "
                      "location_manual)",
                      {new_id}),
              0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                      "WHERE i.lr_id = ?",
                      {new_id}),
              0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {deleted.lr_id}), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images WHERE lr_id = ?", {deleted.lr_id}), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND file_birth_ns = ?",
                      {new_id, *birth_of(root / "frame_2.jpg")}),
              1);
}

TEST(FolderSourceIdentity, SavedWithItsSizeAndTimeKeptThenMovedKeepsItsWork) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "moved, then a full rescan" : "moved, then an ordinary scan");
        Sources f;
        const fs::path root = f.dir() / "Photos";
        const std::size_t size = 4096 + ingest_fixture::jpeg_of(916, 600).size();
        write_bytes(root / "a.jpg", jpeg_sized(916, 600, size, '1'));
        Sources::jpeg(root / "b.jpg", 940, 600);
        f.post_json("/source/add", {{"path", root.string()}});
        ASSERT_TRUE(f.settle());
        const Work work = give_work(f, root / "a.jpg", "Species of a", 12);

        // A metadata editor keeping the time: a value of the same length written to a new
        // file, which takes the photo's time and is renamed over it.
        const fs::path temporary = root / "a.jpg_exiftool_tmp";
        write_bytes(temporary, jpeg_sized(916, 600, size, '4'));
        copy_mtime(root / "a.jpg", temporary);
        const std::uint64_t before = inode_of(root / "a.jpg");
        fs::rename(temporary, root / "a.jpg");
        ASSERT_NE(inode_of(root / "a.jpg"), before);
        f.post_json("/source/scan", {{"name", "Photos"}});
        ASSERT_TRUE(f.settle());
        expect_work_at(f, root / "a.jpg", work);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND file_ino = ?",
                          {work.lr_id, inode_of(root / "a.jpg")}),
                  1);

        fs::create_directories(root / "sorted");
        fs::rename(root / "a.jpg", root / "sorted/a.jpg");
        f.post_json("/source/scan", {{"name", "Photos"}, {"full", full}});
        ASSERT_TRUE(f.settle());
        expect_work_at(f, root / "sorted/a.jpg", work);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), 2);
    }
}
