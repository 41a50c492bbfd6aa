// The trash's records of where its files came from, as a file manager writes them: a trash on a
// disk names them from the disk's top folder, the home trash by their full path.
#include "core/source_scan/trash_info.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

void record(const fs::path& info, const std::string& name, const std::string& path) {
    fs::create_directories(info);
    testing_support::write_file(info / (name + ".trashinfo"),
                                "[Trash Info]\nPath=" + path + "\nDeletionDate=2026-12-31T10:00:00\n");
}

TEST(TrashRecords, WhereTheTrashedFilesCameFrom) {
    struct Case {
        const char* record;
        const char* path;
    };
    static const Case cases[] = {
        {"[Trash Info]\nPath=a.jpg\nDeletionDate=2026-12-31T10:00:00\n", "a.jpg"},
        {"[Trash Info]\r\nPath=2024/Birds/b%20c%C3%A9.jpg\r\n", "2024/Birds/b c\xC3\xA9.jpg"},
        {"[Trash Info]\nPath=/home/u/Pictures/d.jpg", "/home/u/Pictures/d.jpg"},
        {"[Trash Info]\nPath=100%25.jpg\n", "100%.jpg"},
        {"[Trash Info]\nPath=bad%zz.jpg\n", "bad%zz.jpg"},
        {"[Trash Info]\nDeletionDate=2026-12-31T10:00:00\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(source_scan::trash_record_path(c.record), c.path) << c.record;

    testing_support::TempDir dir;
    const fs::path drive = dir / "Drive";
    record(drive / ".Trash-1000/info", "a.jpg", "a.jpg");
    record(drive / ".Trash-1000/info", "b.jpg", "2024/b%20x.jpg");
    testing_support::write_file(drive / ".Trash-1000/info/notes.txt", "Path=ignored.jpg\n");
    record(drive / ".Trash/1001/info", "c.jpg", "2025/c.jpg");
    record(dir / "share/Trash/info", "d.jpg", "/home/u/Pictures/d.jpg");
    record(drive / "Wrenlo/thumbnails/x", "e.jpg", "e.jpg"); // not a trash's records
    const auto origins = source_scan::trashed_origins({
        (drive / ".Trash-1000").string(),
        (drive / ".Trash").string(),
        (dir / "share/Trash").string(),
        (drive / "Wrenlo/thumbnails").string(),
        (dir / "missing/.Trash-1000").string(),
    });
    EXPECT_EQ(origins, (std::unordered_set<std::string>{
                           (drive / "a.jpg").string(), (drive / "2024/b x.jpg").string(),
                           (drive / "2025/c.jpg").string(), "/home/u/Pictures/d.jpg"}));
}

} // namespace
