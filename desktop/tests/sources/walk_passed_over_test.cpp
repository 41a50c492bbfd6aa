// Folder sources never take the program's own files or the trash for photos: `~/Pictures`
// with the data folder inside keeps its count scan after scan, photos stored from such places
// by an earlier version leave without a refusal, a photo in the trash leaves the source and
// comes back with its work, and no source can be added inside one of the program's folders.
#include "core/applog/applog.hpp"
#include "core/applog/scan_log.hpp"
#include "core/config/config.hpp"
#include "core/platform/mount_top.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace walk_passed_over_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

/// The photo paths the source holds, sorted.
std::vector<std::string> paths_of(Sources& f, const std::string& catalog) {
    const db::QueryResult rows =
        f.sql("SELECT lr_path FROM images WHERE catalog = ? ORDER BY lr_path", {catalog});
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rows.row_count(); ++r) out.push_back(rows.get_text(r, 0).value_or(""));
    return out;
}

void add(Sources& f, const fs::path& root) {
    const auto added = f.post_json("/source/add", {{"path", root.string()}});
    ASSERT_EQ(added["ok"], true) << added;
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
}

void rescan(Sources& f, const std::string& catalog) {
    ASSERT_EQ(f.post_json("/source/scan", {{"name", catalog}})["ok"], true);
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
}

/// Photos stored where they now lie, as an earlier version's walk recorded them.
void stored_at(Sources& f, const fs::path& from, const fs::path& to, const std::string& rel_dir) {
    f.sql("UPDATE images SET lr_path = ?, rel_dir = ? WHERE lr_path = ?",
          {to.string(), rel_dir, from.string()});
}

TEST(WalkPassedOver, PicturesWithTheDataFolderInsideKeepsItsCount) {
    Sources f("Pictures/Wrenlo");
    const fs::path data = f.app().thumbs_dir.parent_path();
    const fs::path pictures = data.parent_path();
    std::uint32_t width = 900;
    for (const char* rel : {"2024/a.jpg", "2024/b.jpg", "2024/c.jpg", "Trips/thumbnails/d.jpg",
                            "Wrenlo/Mobile/2026-01/e.jpg", "Wrenlo/mine/f.jpg",
                            "Wrenlo/backups/g.jpg"})
        Sources::jpeg(pictures / rel, width++, 600);
    const std::vector<std::string> photos = {
        (pictures / "2024/a.jpg").string(),
        (pictures / "2024/b.jpg").string(),
        (pictures / "2024/c.jpg").string(),
        (pictures / "Trips/thumbnails/d.jpg").string(),
        (pictures / "Wrenlo/Mobile/2026-01/e.jpg").string(),
        (pictures / "Wrenlo/mine/f.jpg").string(),
    };
    add(f, pictures);
    EXPECT_EQ(paths_of(f, "Pictures"), photos);
    std::size_t thumbnails = 0;
    for (const auto& entry : fs::recursive_directory_iterator(f.app().thumbs_dir))
        thumbnails += entry.is_regular_file() ? 1 : 0;
    ASSERT_GE(thumbnails, photos.size()); // the scan made them where its next walk passes
    for (int scan = 2; scan <= 3; ++scan) {
        rescan(f, "Pictures");
        EXPECT_EQ(paths_of(f, "Pictures"), photos) << "scan " << scan;
    }
}

TEST(WalkPassedOver, StoredThumbnailsLeaveWithoutARefusal) {
    for (const bool with_photos : {true, false}) {
        SCOPED_TRACE(with_photos ? "real photos beside them" : "nothing else on disk");
        Sources f("Pictures/Wrenlo");
        const fs::path pictures = f.app().thumbs_dir.parent_path().parent_path();
        const fs::path legacy = f.app().thumbs_dir / "legacy";
        for (std::uint32_t i = 0; i < 12; ++i)
            Sources::jpeg(pictures / "old" / ("t" + std::to_string(i) + ".jpg"), 900 + i, 600);
        add(f, pictures);
        ASSERT_EQ(paths_of(f, "Pictures").size(), 12u);
        fs::create_directories(legacy);
        for (std::uint32_t i = 0; i < 12; ++i) {
            const std::string name = "t" + std::to_string(i) + ".jpg";
            fs::rename(pictures / "old" / name, legacy / name);
            stored_at(f, pictures / "old" / name, legacy / name, "Wrenlo/thumbnails/legacy");
        }
        std::vector<std::string> real;
        if (with_photos) {
            for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
                Sources::jpeg(pictures / "2024" / name, 1000 + std::uint32_t(real.size()), 600);
                real.push_back((pictures / "2024" / name).string());
            }
        }
        rescan(f, "Pictures");
        EXPECT_EQ(paths_of(f, "Pictures"), real);
    }
}

/// The photo at `path` holds its drawn box, its validated species and its place set by hand.
bool holds_work(Sources& f, const fs::path& path) {
    return f.count("SELECT COUNT(*) FROM images i JOIN detections d ON d.image_id = i.id WHERE "
                   "i.lr_path = ? AND d.bbox_x = 0.1 AND d.bbox_w = 0.3 AND d.state = "
                   "'validated' AND d.validated_species = 'Vulpes vulpes' AND i.location = "
                   "'Camargue' AND i.location_manual",
                   {path.string()}) == 1;
}

TEST(WalkPassedOver, PhotosInTheTrashLeaveAndComeBackWithTheirWork) {
    enum class Trashed { by_hand, by_file_manager, stored_there };
    struct Case {
        const char* name;
        int deleted; ///< photos put in the trash, of 10
        Trashed how; ///< moved there, with the trash's record, or also stored at their trash path
    };
    const Case cases[] = {
        {"one photo moved to the trash", 1, Trashed::by_hand},
        {"six of ten deleted in a file manager", 6, Trashed::by_file_manager},
        {"six of ten stored in the trash by an earlier scan", 6, Trashed::stored_there},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path drive = f.dir() / "Drive";
        const fs::path trash = drive / ".Trash-1000/files";
        for (std::uint32_t i = 0; i < 10; ++i)
            Sources::jpeg(drive / ("p" + std::to_string(i) + ".jpg"), 900 + i, 600);
        add(f, drive);
        fs::create_directories(trash);
        std::vector<std::string> ids;
        for (int i = 0; i < c.deleted; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            ids.push_back(f.sql("SELECT lr_id FROM images WHERE lr_path = ?",
                                {(drive / name).string()})
                              .get_text(0, 0)
                              .value_or(""));
            f.sql("INSERT INTO detections (image_id, state, validated_species, bbox_x, bbox_y, "
                  "bbox_w, bbox_h) SELECT id, 'validated', 'Vulpes vulpes', 0.1, 0.2, 0.3, 0.4 "
                  "FROM images WHERE lr_id = ?",
                  {ids.back()});
            f.sql("UPDATE images SET location = 'Camargue', location_manual = TRUE WHERE lr_id = ?",
                  {ids.back()});
            fs::rename(drive / name, trash / name);
            if (c.how == Trashed::by_file_manager) {
                fs::create_directories(drive / ".Trash-1000/info");
                std::ofstream(drive / ".Trash-1000/info" / (name + ".trashinfo"))
                    << "[Trash Info]\nPath=" << name << "\nDeletionDate=2026-12-31T10:00:00\n";
            }
            if (c.how == Trashed::stored_there)
                stored_at(f, drive / name, trash / name, ".Trash-1000/files");
        }
        rescan(f, "Drive");
        EXPECT_EQ(paths_of(f, "Drive").size(), std::size_t(10 - c.deleted));
        for (const std::string& id : ids)
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images WHERE lr_id = ?", {id}), 1) << id;

        for (int i = 0; i < c.deleted; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            fs::rename(trash / name, drive / name);
        }
        rescan(f, "Drive");
        EXPECT_EQ(paths_of(f, "Drive").size(), 10u);
        for (int i = 0; i < c.deleted; ++i) {
            const fs::path back = drive / ("p" + std::to_string(i) + ".jpg");
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_path = ? AND lr_id = ?",
                              {back.string(), ids[std::size_t(i)]}),
                      1)
                << back;
            EXPECT_TRUE(holds_work(f, back)) << back;
        }
    }
}

/// A mount probe for which each folder of `tops` (the first that holds a path wins) and the
/// test's folder `base` begin disks of their own; paths outside `base` are the kernel's.
platform::MountProbe disks(const fs::path& base, std::vector<fs::path> tops) {
    tops.push_back(base);
    return [tops](const fs::path& path) -> std::optional<platform::MountKey> {
        for (std::size_t i = 0; i < tops.size(); ++i)
            if (path == tops[i] || path.string().starts_with(tops[i].string() + "/"))
                return platform::MountKey{100 + i, false};
        return platform::kernel_mount_of(path);
    };
}

/// Writes the record of the item `item` of the trash folder `trash`, naming it as `named`.
void trash_record(const fs::path& trash, const std::string& item, const std::string& named) {
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    std::ofstream(trash / "info" / (item + ".trashinfo"))
        << "[Trash Info]\nPath=" << named << "\nDeletionDate=2026-12-31T10:00:00\n";
}

/// Puts `photo` in the trash folder `trash` as a file manager does, as the item `item` (the
/// photo's name when empty) with a record naming it as `named`.
void trash_it(const fs::path& photo, const fs::path& trash, const std::string& named,
              std::string item = {}) {
    if (item.empty()) item = photo.filename().string();
    trash_record(trash, item, named);
    fs::rename(photo, trash / "files" / item);
}

/// Records left in the home trash by an earlier trip of the same names, for the photos p0–p6 of
/// the source (or for its folder), and what became of their items.
enum class OldRecords { none, emptied, restored, links, other_pictures, folder_other_pictures };

/// Another picture at `path`, of the year before.
void earlier_picture(const fs::path& path, std::uint32_t width) {
    Sources::jpeg(path, width, 500);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365));
}

/// Lays out `old` records in the home trash `trash` for the source `root` of p0–p11;
/// `elsewhere` holds what links lead to.
void leave_old_records(OldRecords old, const fs::path& root, const fs::path& trash,
                       const fs::path& elsewhere) {
    if (old == OldRecords::folder_other_pictures) {
        const std::string name = root.filename().string();
        trash_record(trash, name, root.string());
        for (std::uint32_t i = 0; i < 12; ++i)
            earlier_picture(trash / "files" / name / ("p" + std::to_string(i) + ".jpg"), 700 + i);
        return;
    }
    if (old == OldRecords::none) return;
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        const fs::path photo = root / name, item = trash / "files" / name;
        trash_record(trash, name, photo.string());
        switch (old) {
        case OldRecords::restored: // put back by hand, the record left behind
            fs::rename(photo, item);
            fs::rename(item, photo);
            break;
        case OldRecords::links: // to copies of the photos of the same time
            fs::create_directories(elsewhere);
            fs::copy_file(photo, elsewhere / name);
            fs::last_write_time(elsewhere / name, fs::last_write_time(photo));
            fs::create_symlink(elsewhere / name, item);
            break;
        case OldRecords::other_pictures: earlier_picture(item, 700 + i); break;
        default: break;
        }
    }
}

/// HOME and the XDG data folder (so the home trash) set below the test's folder `dir`.
void home_below(testing_support::ScopedEnv& env, const fs::path& dir) {
    env.set("HOME", (dir / "home").string())
        .set("XDG_DATA_HOME", (dir / "home/.local/share").string());
}

std::string scan_log_text() {
    const auto path = applog::scan_log_path();
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 7 of 12 photos of a trip folder deleted in a file manager, then a new photo: the Rescan
// retires the 7 and ingests the new one, whichever trash the file manager used (the home trash
// for the home folder's disk, the top of the drive for a folder of a drive, "vol"), also beside
// old records of the same names (its items then "p0.2.jpg"...). Deleted with rm, or when the
// records name another folder's photos, it is a mass loss as before, whatever old records of
// those places are left in the trash: a record counts while its item holds the photo.
TEST(WalkPassedOver, ACullInTheFileManagerIsNoMassLoss) {
    struct Case {
        const char* name;
        const char* root;   ///< the source, below the test's folder
        const char* trash;  ///< the trash used, below the test's folder; "" for rm
        bool sticky;        ///< the trash's ".Trash" parent made sticky
        const char* record; ///< the records' paths before the file name
        bool full;          ///< `record` below the test's folder, as a full path
        bool refused;
        bool bad_records = false; ///< a FIFO and a link to /dev/zero beside the records
        bool other_source = false; ///< the source's photos removed, another's put in the trash
        OldRecords old = OldRecords::none; ///< left in the home trash before the cull
    };
    const std::string uid = std::to_string(::getuid());
    const Case cases[] = {
        {"the home trash", "home/Trip", "home/.local/share/Trash", false, "home/Trip/", true, false,
         true},
        {"the drive's trash of the user", "vol/Photos/Trip", "vol/.Trash-UID", false,
         "Photos/Trip/", false, false},
        {"the drive's shared trash", "vol/Photos/Trip", "vol/.Trash/UID", true, "Photos/Trip/",
         false, false},
        {"full paths in the drive's trash", "vol/Photos/Trip", "vol/.Trash-UID", false,
         "vol/Photos/Trip/", true, false},
        {"deleted with rm", "home/Trip", "", false, "", false, true},
        {"a shared trash that is not sticky", "vol/Photos/Trip", "vol/.Trash/UID", false,
         "Photos/Trip/", false, true},
        {"records naming another source's photos", "home/Trip", "home/.local/share/Trash", false,
         "home/Other/", true, true, false, true},
        {.name = "rm, old records of the names, the trash emptied", .root = "home/Trip",
         .trash = "", .refused = true, .old = OldRecords::emptied},
        {.name = "rm, old records of the names, put back by hand", .root = "home/Trip",
         .trash = "", .refused = true, .old = OldRecords::restored},
        {.name = "rm, old records of the names, links to copies", .root = "home/Trip",
         .trash = "", .refused = true, .old = OldRecords::links},
        {.name = "the file manager beside old records of links", .root = "home/Trip",
         .trash = "home/.local/share/Trash", .record = "home/Trip/", .full = true,
         .refused = false, .old = OldRecords::links},
        {.name = "rm, old records of the names holding other pictures", .root = "home/Trip",
         .trash = "", .refused = true, .old = OldRecords::other_pictures},
        {.name = "the file manager beside old records holding other pictures", .root = "home/Trip",
         .trash = "home/.local/share/Trash", .record = "home/Trip/", .full = true,
         .refused = false, .old = OldRecords::other_pictures},
        {.name = "rm, an old record of the folder holding other pictures of the names",
         .root = "home/DCIM", .trash = "", .refused = true,
         .old = OldRecords::folder_other_pictures},
        {.name = "the file manager beside an old record of the folder", .root = "home/DCIM",
         .trash = "home/.local/share/Trash", .record = "home/DCIM/", .full = true,
         .refused = false, .old = OldRecords::folder_other_pictures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path dir = fs::canonical(f.dir());
        testing_support::ScopedEnv env;
        home_below(env, dir);
        const platform::ScopedMountProbe probe(disks(dir, {dir / "vol"}));
        const fs::path root = dir / c.root;
        for (std::uint32_t i = 0; i < 12; ++i)
            Sources::jpeg(root / ("p" + std::to_string(i) + ".jpg"), 900 + i, 600);
        add(f, root);
        const std::string catalog = root.filename().string();
        if (c.other_source) {
            for (std::uint32_t i = 0; i < 12; ++i)
                Sources::jpeg(dir / "home/Other" / ("p" + std::to_string(i) + ".jpg"), 800 + i, 600);
            add(f, dir / "home/Other");
        }
        leave_old_records(c.old, root, dir / "home/.local/share/Trash", dir / "copies");
        // A file manager gives a name that has a record already the next free number.
        const bool names_taken = c.old != OldRecords::none &&
                                 c.old != OldRecords::folder_other_pictures;
        std::string trash = c.trash;
        if (const std::size_t at = trash.find("UID"); at != std::string::npos)
            trash.replace(at, 3, uid);
        for (int i = 0; i < 7; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            if (trash.empty() || c.other_source) fs::remove(root / name);
            if (trash.empty()) continue;
            const fs::path photo = c.other_source ? dir / "home/Other" / name : root / name;
            const std::string prefix = c.full ? (dir / c.record).string() : c.record;
            trash_it(photo, dir / trash, prefix + name,
                     names_taken ? "p" + std::to_string(i) + ".2.jpg" : "");
        }
        if (c.sticky)
            fs::permissions(dir / "vol/.Trash", fs::perms::all | fs::perms::sticky_bit);
        if (c.bad_records) {
            // Records that are no small regular file: skipped, one line for the scan.
            const fs::path info = dir / trash / "info";
            ASSERT_EQ(::mkfifo((info / "fifo.jpg.trashinfo").c_str(), 0600), 0);
            fs::create_symlink("/dev/zero", info / "zero.jpg.trashinfo");
        }
        Sources::jpeg(root / "new.jpg", 1000, 600);
        const std::size_t logged = scan_log_text().size();
        ASSERT_EQ(f.post_json("/source/scan", {{"name", catalog}})["ok"], true);
        ASSERT_TRUE(f.settle());
        std::size_t skip_lines = 0;
        std::istringstream lines(scan_log_text().substr(logged));
        for (std::string line; std::getline(lines, line);)
            if (line.find("trash record(s) not read") != std::string::npos) {
                ++skip_lines;
                EXPECT_NE(line.find(": 2 trash record(s)"), std::string::npos) << line;
            }
        EXPECT_EQ(skip_lines, c.bad_records ? 1u : 0u);
        std::vector<std::string> kept;
        for (const char* name : {"new.jpg", "p10.jpg", "p11.jpg", "p7.jpg", "p8.jpg", "p9.jpg"})
            kept.push_back((root / name).string());
        if (c.refused) {
            EXPECT_EQ(f.batch().status, server::BatchStatus::paused);
            EXPECT_EQ(f.batch().halted, "source_mass_loss: 6/12");
            EXPECT_EQ(paths_of(f, catalog).size(), 12u);
        } else {
            EXPECT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
            EXPECT_EQ(paths_of(f, catalog), kept);
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 7);
        }
    }
}

// A folder of 7 of the trip's 12 photos put in the home trash whole: its one record names the
// folder, and the photos below it leave without a refusal; removed with rm -r, it is refused.
TEST(WalkPassedOver, AFolderTrashedWholeTakesItsPhotosAlong) {
    struct Case {
        const char* name;
        bool by_file_manager;
    };
    const Case cases[] = {{"in the file manager", true}, {"with rm -r", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path dir = fs::canonical(f.dir());
        testing_support::ScopedEnv env;
        home_below(env, dir);
        const fs::path root = dir / "home/Trip";
        for (std::uint32_t i = 0; i < 12; ++i)
            Sources::jpeg(root / (i < 7 ? "Rejects" : ".") / ("p" + std::to_string(i) + ".jpg"),
                          900 + i, 600);
        add(f, root);
        if (c.by_file_manager) {
            const fs::path trash = dir / "home/.local/share/Trash";
            fs::create_directories(trash / "files");
            fs::create_directories(trash / "info");
            fs::rename(root / "Rejects", trash / "files/Rejects");
            std::ofstream(trash / "info/Rejects.trashinfo")
                << "[Trash Info]\nPath=" << (root / "Rejects").string()
                << "\nDeletionDate=2026-12-31T10:00:00\n";
        } else {
            fs::remove_all(root / "Rejects");
        }
        Sources::jpeg(root / "new.jpg", 1000, 600);
        ASSERT_EQ(f.post_json("/source/scan", {{"name", "Trip"}})["ok"], true);
        ASSERT_TRUE(f.settle());
        if (c.by_file_manager) {
            EXPECT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
            EXPECT_EQ(paths_of(f, "Trip").size(), 6u);
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 7);
        } else {
            EXPECT_EQ(f.batch().status, server::BatchStatus::paused);
            EXPECT_EQ(f.batch().halted, "source_mass_loss: 6/12");
            EXPECT_EQ(paths_of(f, "Trip").size(), 12u);
        }
    }
}

// A source on a drive ("vol", whose trash lies at its top, outside the source) with a card
// mounted in a subfolder (its own trash at its top, inside the source): a cull in both is no
// mass loss.
TEST(WalkPassedOver, ACullOnTwoDisksOfOneSourceIsNoMassLoss) {
    Sources f;
    const fs::path dir = fs::canonical(f.dir());
    const fs::path root = dir / "vol/Photos", card = root / "Card";
    const platform::ScopedMountProbe probe(disks(dir, {card, dir / "vol"}));
    const std::string uid = std::to_string(::getuid());
    for (std::uint32_t i = 0; i < 10; ++i)
        Sources::jpeg(root / "Trip" / ("t" + std::to_string(i) + ".jpg"), 900 + i, 600);
    for (std::uint32_t i = 0; i < 6; ++i)
        Sources::jpeg(card / "DCIM" / ("c" + std::to_string(i) + ".jpg"), 950 + i, 600);
    add(f, root);
    for (int i = 0; i < 8; ++i) {
        const std::string name = "t" + std::to_string(i) + ".jpg";
        trash_it(root / "Trip" / name, dir / ("vol/.Trash-" + uid), "Photos/Trip/" + name);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string name = "c" + std::to_string(i) + ".jpg";
        trash_it(card / "DCIM" / name, card / (".Trash-" + uid), "DCIM/" + name);
    }
    Sources::jpeg(root / "Trip/new.jpg", 1000, 600);
    rescan(f, "Photos");
    std::vector<std::string> kept;
    for (const char* rel : {"Card/DCIM/c2.jpg", "Card/DCIM/c3.jpg", "Card/DCIM/c4.jpg",
                            "Card/DCIM/c5.jpg", "Trip/new.jpg", "Trip/t8.jpg", "Trip/t9.jpg"})
        kept.push_back((root / rel).string());
    EXPECT_EQ(paths_of(f, "Photos"), kept);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 10);
}

// The home folder as a source: the previews a file manager keeps of every photo it showed are
// not photos, wherever the cache lies; a folder of the user's of the same name is walked.
TEST(WalkPassedOver, TheHomeFolderLeavesTheDesktopThumbnailsOut) {
    struct Case {
        const char* name;
        const char* cache_home; ///< XDG_CACHE_HOME below the home folder; "" when unset
        const char* previews;   ///< the desktop's thumbnails, below the home folder
    };
    const Case cases[] = {
        {"the default cache", "", ".cache/thumbnails"},
        {"a cache set elsewhere", "var/cache", "var/cache/thumbnails"},
        {"the older folder", "", ".thumbnails"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path home = f.dir() / "home";
        testing_support::ScopedEnv env;
        env.set("HOME", home.string());
        if (*c.cache_home) env.set("XDG_CACHE_HOME", (home / c.cache_home).string());
        else env.unset("XDG_CACHE_HOME");
        std::uint32_t width = 900;
        for (const char* rel : {"Pictures/a.jpg", "Trips/thumbnails/b.jpg"})
            Sources::jpeg(home / rel, width++, 600);
        for (const char* rel : {"large/0a1b.jpg", "normal/0a1b.jpg", "x-large/2c3d.jpg"})
            Sources::jpeg(home / c.previews / rel, width++, 600);
        add(f, home);
        EXPECT_EQ(paths_of(f, "home"),
                  (std::vector<std::string>{(home / "Pictures/a.jpg").string(),
                                            (home / "Trips/thumbnails/b.jpg").string()}));
    }
}

TEST(WalkPassedOver, NoSourceInsideAProgramFolder) {
    struct Case {
        const char* name;
        std::function<fs::path(Sources&)> folder;
        // The program's folder named in the refusal, and which it is; no kind: the add succeeds.
        std::function<fs::path(Sources&)> holder;
        const char* kind;
    };
    auto data = [](Sources& f) { return f.app().thumbs_dir.parent_path(); };
    auto made = [](const fs::path& path) {
        fs::create_directories(path);
        return path;
    };
    auto none = [](Sources&) { return fs::path(); };
    const Case cases[] = {
        {"the thumbnails", [&](Sources& f) { return made(f.app().thumbs_dir); },
         [](Sources& f) { return f.app().thumbs_dir; }, "data"},
        {"below the thumbnails", [&](Sources& f) { return made(f.app().thumbs_dir / "ab"); },
         [](Sources& f) { return f.app().thumbs_dir; }, "data"},
        {"the backups", [&](Sources& f) { return made(data(f) / "backups"); },
         [&](Sources& f) { return data(f) / "backups"; }, "data"},
        {"the models", [&](Sources&) { return made(config::resources_root() / "models"); },
         [](Sources&) { return config::resources_root(); }, "resources"},
        {"the logs", [&](Sources&) { return made(applog::log_path()->parent_path()); },
         [](Sources&) { return applog::log_path()->parent_path(); }, "logs"},
        {"the data folder", [&](Sources& f) { return data(f); }, none, nullptr},
        {"the phone's photos", [&](Sources& f) { return made(data(f) / "Mobile"); }, none, nullptr},
        {"a thumbnails folder of the user's",
         [&](Sources& f) { return made(f.dir() / "Trips/thumbnails"); }, none, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path folder = c.folder(f);
        const auto answer = f.post_json("/source/add", {{"path", folder.string()}});
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(answer["ok"], c.kind == nullptr) << answer;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs WHERE kind = 'folder'"),
                  c.kind == nullptr ? 1 : 0);
        if (c.kind != nullptr) {
            EXPECT_EQ(answer.value("error", std::string()), "program_folder") << answer;
            EXPECT_EQ(fs::path(answer.value("folder", std::string())),
                      fs::weakly_canonical(c.holder(f)))
                << answer;
            EXPECT_EQ(answer.value("folderKind", std::string()), c.kind) << answer;
        }
    }
}

/// The backup folder chosen in the settings while it lives; the default again after.
struct ChosenBackupFolder {
    explicit ChosenBackupFolder(const fs::path& folder) {
        config::WrenloConfig record = config::read();
        record.backup_dir = folder.string();
        EXPECT_TRUE(config::write(record));
    }
    ~ChosenBackupFolder() {
        config::WrenloConfig record = config::read();
        record.backup_dir.reset();
        EXPECT_TRUE(config::write(record));
    }
};

// A backup folder set to a drive's root holds every folder of the drive: the refusal names it
// and says it is the backup folder; the program's other folders below it (the data folder's
// own, the logs) are named as what they are; once another backup folder is chosen, the drive's
// folders can be added.
TEST(WalkPassedOver, ABackupFolderAtADrivesRootIsNamedWhenItRefusesAnAdd) {
    Sources f;
    const fs::path drive = f.dir() / "Drive";
    Sources::jpeg(drive / "Trips/2024/heron.jpg");
    const fs::path data = f.app().thumbs_dir.parent_path();
    fs::create_directories(f.app().thumbs_dir);
    const fs::path logs = applog::log_path()->parent_path();
    fs::create_directories(logs);
    struct Case {
        const char* name;
        fs::path backup_dir;
        fs::path folder;
        fs::path holder;
        const char* kind;
    };
    const Case cases[] = {
        {"a folder of the drive", drive, drive / "Trips/2024", drive, "backup"},
        {"the drive itself", drive, drive, drive, "backup"},
        {"the thumbnails below the backup folder", data.parent_path(), f.app().thumbs_dir,
         f.app().thumbs_dir, "data"},
        {"the logs below the backup folder", logs.parent_path().parent_path(), logs, logs, "logs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChosenBackupFolder chosen(c.backup_dir);
        const auto answer = f.post_json("/source/add", {{"path", c.folder.string()}});
        EXPECT_EQ(answer, (nlohmann::json{{"ok", false},
                                          {"error", "program_folder"},
                                          {"folder", fs::weakly_canonical(c.holder).string()},
                                          {"folderKind", c.kind}}));
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs WHERE kind = 'folder'"), 0);

    const ChosenBackupFolder elsewhere(f.dir() / "Backups");
    add(f, drive / "Trips");
    EXPECT_EQ(paths_of(f, "Trips"),
              (std::vector<std::string>{fs::weakly_canonical(drive / "Trips/2024/heron.jpg")}));
}

} // namespace walk_passed_over_test
