// Where each scanned file's file system begins: found by the walk (a disk mounted inside the
// source, or above its root), written back for photos found in place, and a photo whose disk is
// away (its mount point an empty folder) kept from retirement. File systems come from a probe.
#include "core/platform/mount_top.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"
#include "core/tests/source/plan_rows.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace mount_top_scan_test {

namespace fs = std::filesystem;

/// Everything is file system 1 but the folders of `mounted` and below (each its own number).
platform::MountProbe disks(std::map<fs::path, std::uint64_t> mounted) {
    // The map is captured by value, so the probe can outlive the argument it was made from. A path
    // that does not exist gets no key, which is how a vanished mount point looks.
    return [mounted](const fs::path& p) -> std::optional<platform::MountKey> {
        std::error_code ec;
        if (!fs::exists(p, ec)) return std::nullopt;
        std::uint64_t number = 1;
        // The last match wins. The map is ordered by path, so a folder comes before those inside
        // it: with src as 2 and src/drive/deep as 3, a file in deep first gets 2, then 3.
        for (const auto& [folder, n] : mounted) {
            // Worked out from the text of the paths alone, so links are not followed. A result
            // starting with ".." lies outside the folder; the folder itself gives "." and counts
            // as inside. The empty check must come first, since an empty path has no first element
            // to read.
            const auto rel = p.lexically_relative(folder);
            if (!rel.empty() && *rel.begin() != "..") number = n;
        }
        return platform::MountKey{number, false};
    };
}

// Writes the outcome as one line, such as "a.jpg@/ c.jpg@src/drive ", with a space after every
// entry, the last included. Files keep the order they come in, so the caller sorts them first.
std::string tops_of(const fs::path& base, const source_scan::WalkOutcome& out) {
    std::string s;
    for (const auto& f : out.files) {
        // A null top is shown as "none". The system root is kept as "/", because relative to base
        // it would turn into a chain of ".." that depends on where the temporary folder lies.
        const std::string top = !f.mount_top ? "none"
                                : *f.mount_top == "/"
                                    ? "/"
                                    : fs::path(*f.mount_top).lexically_relative(base).string();
        s += fs::path(f.path).filename().string() + "@" + top + " ";
    }
    return s;
}

} // namespace mount_top_scan_test

using namespace mount_top_scan_test;

TEST(MountTopScan, TheWalkTellsEachFileWhereItsFileSystemBegins) {
    testing_support::TempDir dir;
    // The temporary folder may itself be reached through a link. The probe and tops_of compare
    // paths as text, so base has to be in its resolved form to match the resolved tops.
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "src" / "drive" / "deep");
    testing_support::write_file(base / "src" / "a.jpg", "x");
    testing_support::write_file(base / "src" / "drive" / "c.jpg", "x");
    testing_support::write_file(base / "src" / "drive" / "deep" / "d.jpg", "x");
    // Placed beside src, not in it, so the walks that start at src do not meet it.
    fs::create_symlink(base / "src" / "drive" / "deep", base / "link");
    struct Case {
        const char* name;
        std::map<fs::path, std::uint64_t> mounted;
        fs::path root;
        const char* tops;
    };
    // Two roots start below the mount point, so the walk has to look upwards from them. For the
    // link it must resolve the root first: as text, base/link is not under src/drive, and the
    // probe would call it file system 1, giving "/" as the top.
    const Case cases[] = {
        {"a drive mounted in a subfolder",
         {{base / "src" / "drive", 2}},
         base / "src",
         "a.jpg@/ c.jpg@src/drive d.jpg@src/drive "},
        {"the same drive away: its folder is of the system's",
         {},
         base / "src",
         "a.jpg@/ c.jpg@/ d.jpg@/ "},
        {"a root below the drive's mount point",
         {{base / "src" / "drive", 2}},
         base / "src" / "drive" / "deep",
         "d.jpg@src/drive "},
        {"a root reached through a link",
         {{base / "src" / "drive", 2}},
         base / "link",
         "d.jpg@src/drive "},
        {"a drive in a drive",
         {{base / "src", 2}, {base / "src" / "drive" / "deep", 3}},
         base / "src",
         "a.jpg@src c.jpg@src d.jpg@src/drive/deep "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the walk starts, and built anew in each round so that every case sees its own
        // disks.
        platform::ScopedMountProbe probe(disks(c.mounted));
        auto out = source_scan::walk_source_checked(c.root, {});
        // The expected text has a fixed order, so the files are sorted by path first: a.jpg,
        // drive/c.jpg, drive/deep/d.jpg.
        std::sort(out.files.begin(), out.files.end(),
                  [](const auto& x, const auto& y) { return x.path < y.path; });
        EXPECT_EQ(tops_of(base, out), c.tops);
    }
}

TEST(MountTopScan, APhotoFoundInPlaceGetsItsTopFolderWrittenBack) {
    struct Case {
        const char* name;
        const char* stored_top;
        const char* walked_top; ///< "" when the walk told none
        std::int64_t mtime;     ///< the file's time now (10: unchanged, else edited in place)
        std::string backfill;
    };
    // A top folder is written back when the walk told one and it differs from the stored one. A
    // walk that told none leaves the stored folder as it is.
    const Case cases[] = {
        {"stored before top folders were kept", "", "/mnt/photos", 10, "fp:a ino 5 /mnt/photos"},
        {"remounted elsewhere", "/mnt/old", "/mnt/photos", 10, "fp:a ino 5 /mnt/photos"},
        {"the same top folder", "/mnt/photos", "/mnt/photos", 10, ""},
        {"the walk told none", "/mnt/photos", "", 10, ""},
        {"edited in place, stored before top folders were kept", "", "/mnt/photos", 20,
         "fp:a ino 5 /mnt/photos"},
        {"edited in place, the same top folder", "/mnt/photos", "/mnt/photos", 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inode is 5 on both sides, so an entry in the backfill can only come from the top
        // folder.
        source_scan::KnownFile known = plan_rows::stored("fp:a", "/r/a.jpg", 10, 100, 5);
        known.mount_top = c.stored_top;
        source_scan::ScannedFile file = plan_rows::scanned("/r/a.jpg", c.mtime, 100, 5);
        // When the walk told none, the pointer stays null instead of pointing to an empty string.
        if (*c.walked_top != '\0')
            file.mount_top = std::make_shared<const std::string>(c.walked_top);
        const auto plan = source_scan::plan_scan(std::vector{known}, std::vector{file});
        // Time 10 leaves the photo unchanged and time 20 sends it to refresh. The backfill is
        // checked apart from this, as both ways must write the top folder back.
        EXPECT_EQ(plan.unchanged, c.mtime == 10 ? 1u : 0u);
        EXPECT_EQ(plan.refresh.size(), c.mtime == 10 ? 0u : 1u);
        std::string backfill;
        for (const auto& b : plan.ino_backfill)
            backfill += b.lr_id + " ino " + std::to_string(b.ino) + " " + b.mount_top;
        EXPECT_EQ(backfill, c.backfill);
    }
    // A move and a new file carry the walk's top folder.
    source_scan::ScannedFile moved = plan_rows::scanned("/r/sub/a.jpg", 10, 100, 5);
    // Size, time and inode match the stored photo and nothing is scanned at its old path, so this
    // is planned as a move. The other file, with inode 6 and time 11, matches no stored photo and
    // is ingested.
    moved.mount_top = std::make_shared<const std::string>("/mnt/photos");
    source_scan::ScannedFile fresh = plan_rows::scanned("/r/b.jpg", 11, 100, 6);
    fresh.mount_top = moved.mount_top;
    const auto plan = source_scan::plan_scan(
        std::vector{plan_rows::stored("fp:a", "/r/a.jpg", 10, 100, 5)}, std::vector{moved, fresh});
    ASSERT_EQ(plan.moves.size(), 1u);
    EXPECT_EQ(plan.moves[0].mount_top, "/mnt/photos");
    ASSERT_EQ(plan.ingest.size(), 1u);
    EXPECT_EQ(plan.ingest[0].mount_top, "/mnt/photos");
}

TEST(MountTopScan, APhotoWhoseDiskIsAwayIsNotRetired) {
    testing_support::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    // Only drive is created. The usb folder used below does not exist, so the probe has no key for
    // it.
    fs::create_directories(base / "drive");
    struct Case {
        const char* name;
        std::map<fs::path, std::uint64_t> mounted;
        std::string retired;
        std::string held; ///< those a new file of their bytes may be
    };
    // With no disk mounted, drive has the same number 1 as the folder above it, so no file system
    // begins there and its photo is held. With number 2 the disk is present, so a missing photo
    // really is gone and is retired.
    const Case cases[] = {
        {"the drive away: its mount point is an empty folder", {}, "beside before ",
         "on-drive gone-mount "},
        {"the drive there (its photo deleted)", {{base / "drive", 2}}, "on-drive beside before ",
         "gone-mount "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedMountProbe probe(disks(c.mounted));
        std::vector<source_scan::KnownFile> known{
            plan_rows::stored("on-drive", (base / "drive" / "a.jpg").string(), 10, 100, 5),
            plan_rows::stored("beside", (base / "b.jpg").string(), 10, 100, 6),
            plan_rows::stored("before", (base / "drive" / "c.jpg").string(), 10, 100, 7),
            plan_rows::stored("gone-mount", (base / "usb" / "d.jpg").string(), 10, 100, 8),
        };
        known[0].mount_top = (base / "drive").string();
        known[1].mount_top = "/";
        // A photo stored before top folders were kept is retired as before; one whose top
        // folder is no longer there at all stays too.
        known[3].mount_top = (base / "usb").string();
        source_scan::ScanPlan plan;
        // Filled by hand, without plan_scan, so that only the holding step is tested.
        plan.retire = {"on-drive", "beside", "before", "gone-mount"};
        // Changes the plan in place: held ids leave retire for held_away, both lists keep their
        // order, and the number moved is returned, 2 in the first case and 1 in the second.
        const std::size_t held = source_scan::hold_absent_mount_retires(plan, known);
        std::string retired;
        for (const auto& id : plan.retire)
            retired += id + " ";
        EXPECT_EQ(retired, c.retired);
        EXPECT_EQ(held, 4 - plan.retire.size());
        std::string held_away;
        for (const auto& id : plan.held_away)
            held_away += id + " ";
        EXPECT_EQ(held_away, c.held);
    }
}
