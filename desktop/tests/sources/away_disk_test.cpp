// A disk that is away leaves its mount point as an empty folder: the photos stored on it are
// not gone, so no byte copy in another folder source takes them, and a scan does not retire
// them. The file systems come from a probe (a test cannot mount); the rest is real.
#include "core/platform/mount_top.hpp"
#include "desktop/sources/retired_clock.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace away_disk_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

/// The disks the probe reports: each mounted folder begins a file system of its own number;
/// everything else is file system 1.
class Disks {
public:
    Disks() : probe_([this](const fs::path& p) { return mount_of(p); }) {}

    void mount(const fs::path& folder, std::uint64_t number) {
        std::lock_guard lock(mutex_);
        mounted_[folder] = number;
    }
    void unmount(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        mounted_.erase(folder);
    }

private:
    std::optional<platform::MountKey> mount_of(const fs::path& p) {
        std::error_code ec;
        if (!fs::exists(p, ec)) return std::nullopt;
        std::lock_guard lock(mutex_);
        std::uint64_t number = 1;
        std::size_t longest = 0;
        for (const auto& [folder, n] : mounted_) {
            const auto rel = p.lexically_relative(folder);
            const bool below = !rel.empty() && *rel.begin() != "..";
            if (below && folder.string().size() > longest) {
                longest = folder.string().size();
                number = n;
            }
        }
        return platform::MountKey{number, false};
    }

    std::mutex mutex_;
    std::map<fs::path, std::uint64_t> mounted_;
    platform::ScopedMountProbe probe_;
};

std::string id_at(Sources& f, const fs::path& path) {
    const db::QueryResult rows =
        f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {path.string()});
    return rows.row_count() > 0 ? rows.get_text(0, 0).value_or("") : "";
}

/// A drawn box with a validated species and a place set by hand.
void give_work(Sources& f, const std::string& id, const std::string& species) {
    f.sql("INSERT INTO detections (image_id, state, validated_species, bbox_x, bbox_y, bbox_w, "
          "bbox_h) SELECT id, 'validated', ?, 0.1, 0.2, 0.3, 0.4 FROM images WHERE lr_id = ?",
          {species, id});
    f.sql("UPDATE images SET location = 'Camargue', location_manual = TRUE WHERE lr_id = ?", {id});
}

/// Where a photo is and what work it has: "<source>/<file name> <species> <place>", or "kept
/// aside", or "gone".
std::string photo_state(Sources& f, const std::string& id) {
    const db::QueryResult live = f.sql(
        "SELECT i.catalog, i.lr_path, COALESCE(MAX(d.validated_species), '-'), "
        "COALESCE(MAX(CASE WHEN i.location_manual THEN i.location END), '-') FROM images i LEFT "
        "JOIN detections d ON d.image_id = i.id AND d.bbox_w = 0.3 WHERE i.lr_id = ? GROUP BY "
        "i.catalog, i.lr_path",
        {id});
    if (live.row_count() > 0)
        return live.get_text(0, 0).value_or("?") + "/" +
               fs::path(live.get_text(0, 1).value_or("")).filename().string() + " " +
               live.get_text(0, 2).value_or("?") + " " + live.get_text(0, 3).value_or("?");
    if (f.count("SELECT COUNT(*) FROM retired_images WHERE lr_id = ?", {id}) > 0)
        return "kept aside";
    return "gone";
}

/// Scans a source (`request` adds to the request's fields); gives "" when the scan ran through,
/// else why it was refused.
std::string scan_source(Sources& f, const std::string& name, nlohmann::json request = {}) {
    request["name"] = name;
    auto answer = f.post_json("/source/scan", request);
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_TRUE(f.settle());
    const server::BatchState batch = f.batch();
    return batch.status == server::BatchStatus::done ? std::string() : batch.halted;
}

void add_source(Sources& f, const fs::path& root) {
    auto added = f.post_json("/source/add", {{"path", root.string()}});
    ASSERT_EQ(added["ok"], true) << added;
    ASSERT_TRUE(f.settle());
}

/// Moves every file of `from` into `to` (folders made), as a disk unplugged or plugged back.
void move_files(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from))
        fs::rename(entry.path(), to / entry.path().filename());
}

const std::map<std::string, std::string> kSpecies = {
    {"a", "Vulpes vulpes"}, {"b", "Ardea alba"}, {"c", "Lutra lutra"}};

/// The file of photo `name`: "<name>.jpg", or `a_file` for a.
std::string file_of(const std::string& name, const std::string& a_file = "a.jpg") {
    return name == "a" ? a_file : name + ".jpg";
}

/// Writes a.jpg (or `a_file`, a Photoshop file when it ends in ".psd"), b.jpg and c.jpg in
/// `folder`, each with its own bytes (`width` onwards).
void write_photos(const fs::path& folder, std::uint32_t& width,
                  const std::string& a_file = "a.jpg") {
    for (const auto& [name, species] : kSpecies) {
        const fs::path file = folder / file_of(name, a_file);
        if (file.extension() == ".psd")
            Sources::psd(file, width++, 600);
        else
            Sources::jpeg(file, width++, 600);
    }
}

/// Gives the stored a (at `a_file`), b and c of `folder` their work; their identifiers by name.
std::map<std::string, std::string> work_on_photos(Sources& f, const fs::path& folder,
                                                  const std::string& a_file = "a.jpg") {
    std::map<std::string, std::string> ids;
    for (const auto& [name, species] : kSpecies) {
        ids[name] = id_at(f, folder / file_of(name, a_file));
        EXPECT_FALSE(ids[name].empty()) << name;
        give_work(f, ids[name], species);
    }
    return ids;
}

/// The drive `folder` unplugged, its files put away in `away`; gives the folder `backup` made
/// with copies of them.
fs::path unplug_with_copy(Disks& disks, const fs::path& folder, const fs::path& away,
                          const fs::path& backup) {
    move_files(folder, away);
    disks.unmount(folder);
    fs::create_directories(backup);
    for (const auto& entry : fs::directory_iterator(away))
        fs::copy_file(entry.path(), backup / entry.path().filename());
    return backup;
}

// A drive mounted at a fixed folder is the whole of source "photos"; it is unplugged (its mount
// point an empty folder) and a backup copy of its photos is added as another source: the copies
// are new photos, whichever scans first, and the drive's photos have their work when it is
// back, also once the copies' source is removed.
TEST(AwayDisk, ADriveAwayAtASourcesRootLendsNoPhotoToItsCopies) {
    for (const bool drive_first : {true, false}) {
        SCOPED_TRACE(drive_first ? "the drive's source scanned first" : "the copies added first");
        Sources f;
        Disks disks;
        const fs::path root = fs::canonical(f.dir());
        const fs::path drive = root / "mnt" / "photos";
        disks.mount(drive, 2);
        std::uint32_t width = 900;
        write_photos(drive, width);
        add_source(f, drive);
        const std::map<std::string, std::string> ids = work_on_photos(f, drive);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'photos' AND "
                          "file_mount_top = ?",
                          {drive.string()}),
                  3);

        const fs::path backup = unplug_with_copy(disks, drive, root / "unplugged", root / "Backup");
        if (drive_first) {
            EXPECT_EQ(scan_source(f, "photos"), "source_vanished: 3");
        }
        add_source(f, backup);
        if (!drive_first) {
            EXPECT_EQ(scan_source(f, "photos"), "source_vanished: 3");
        }

        for (const auto& [name, species] : kSpecies) {
            EXPECT_EQ(photo_state(f, ids.at(name)),
                      "photos/" + name + ".jpg " + species + " Camargue");
            const std::string copy = id_at(f, backup / (name + ".jpg"));
            EXPECT_FALSE(copy.empty()) << name;
            EXPECT_NE(copy, ids.at(name)) << name;
        }

        move_files(root / "unplugged", drive);
        disks.mount(drive, 2);
        EXPECT_EQ(scan_source(f, "photos"), "");
        ASSERT_EQ(f.post_json("/catalog/remove", {{"name", "Backup"}})["ok"], true);
        ASSERT_TRUE(f.settle());
        for (const auto& [name, species] : kSpecies)
            EXPECT_EQ(photo_state(f, ids.at(name)),
                      "photos/" + name + ".jpg " + species + " Camargue");
    }
}

// A drive mounted in the subfolder "drive" of source "Photos" holds some of its photos (with
// their work); one photo beside it is deleted. The drive is unplugged, "Photos" rescanned and
// the drive's backup copy added, in either order: the drive's photos are neither retired nor
// taken by the copies, the deleted one is (when the plan is believable), and all is unchanged
// once the drive is back.
TEST(AwayDisk, ADriveAwayInASubfolderKeepsItsPhotos) {
    struct Case {
        const char* name;
        int extra;  ///< photos on the drive beside the three with work
        int beside; ///< photos beside the drive, the first of them deleted
        bool copies_first;
        const char* refusal; ///< why the rescan is refused ("" when it runs)
        const char* deleted; ///< where the deleted photo is after the rescan
    };
    const Case cases[] = {
        {"3 of 9 on the drive, Photos rescanned first", 0, 6, false, "", "kept aside"},
        {"3 of 9 on the drive, the copies added first", 0, 6, true, "", "kept aside"},
        {"half on the drive, Photos rescanned first", 3, 6, false, "source_mass_loss: 7/12",
         "Photos/p0.jpg - -"},
        {"half on the drive, the copies added first", 3, 6, true, "source_mass_loss: 7/12",
         "Photos/p0.jpg - -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        Disks disks;
        const fs::path root = fs::canonical(f.dir());
        const fs::path photos = root / "Photos";
        const fs::path drive = photos / "drive";
        disks.mount(drive, 2);
        std::uint32_t width = 900;
        write_photos(drive, width);
        for (int i = 0; i < c.extra; ++i)
            Sources::jpeg(drive / ("e" + std::to_string(i) + ".jpg"), width++, 600);
        for (int i = 0; i < c.beside; ++i)
            Sources::jpeg(photos / ("p" + std::to_string(i) + ".jpg"), width++, 600);
        add_source(f, photos);
        const std::map<std::string, std::string> ids = work_on_photos(f, drive);
        const std::string deleted = id_at(f, photos / "p0.jpg");
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE file_mount_top = ?", {drive.string()}),
                  3 + c.extra);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE file_mount_top = '/'"), c.beside);

        fs::remove(photos / "p0.jpg");
        const fs::path backup = unplug_with_copy(disks, drive, root / "unplugged", root / "Backup");
        if (c.copies_first) add_source(f, backup);
        EXPECT_EQ(scan_source(f, "Photos"), c.refusal);
        if (!c.copies_first) add_source(f, backup);

        for (const auto& [name, species] : kSpecies) {
            EXPECT_EQ(photo_state(f, ids.at(name)),
                      "Photos/" + name + ".jpg " + species + " Camargue");
            EXPECT_NE(id_at(f, backup / (name + ".jpg")), ids.at(name)) << name;
        }
        EXPECT_EQ(photo_state(f, deleted), c.deleted);

        move_files(root / "unplugged", drive);
        disks.mount(drive, 2);
        EXPECT_EQ(scan_source(f, "Photos"), "");
        for (const auto& [name, species] : kSpecies) {
            EXPECT_EQ(photo_state(f, ids.at(name)),
                      "Photos/" + name + ".jpg " + species + " Camargue");
            EXPECT_EQ(id_at(f, drive / (name + ".jpg")), ids.at(name)) << name;
        }
        EXPECT_EQ(photo_state(f, deleted), "kept aside");
    }
}

// "Incoming" holds a, b and c with their work; c's file turns up in "Archive" while Incoming's
// disk is there: c moves to Archive with its work whatever the top folders tell, or stored none.
TEST(AwayDisk, APhotoWhoseDiskIsThereStillMoves) {
    struct Case {
        const char* name;
        bool on_drive; ///< Incoming is a drive of its own (file system 2), else of the system's
        /// Changes the files and the store; gives the path c turns up at.
        std::function<fs::path(Sources&, Disks&, const fs::path& incoming, const fs::path& archive)>
            change;
        std::vector<std::string> scans;
        const char* a; ///< where a is after the scans
    };
    auto move_all = [](Sources&, Disks&, const fs::path& incoming, const fs::path& archive) {
        move_files(incoming, archive);
        return archive / "c.jpg";
    };
    auto move_c = [](Sources&, Disks&, const fs::path& incoming, const fs::path& archive) {
        fs::rename(incoming / "c.jpg", archive / "c.jpg");
        return archive / "c.jpg";
    };
    const std::vector<Case> cases = {
        {"Incoming emptied into Archive, Archive scanned first",
         false,
         move_all,
         {"Archive", "Incoming"},
         "Archive/a.jpg Vulpes vulpes Camargue"},
        {"Incoming emptied into Archive, Incoming scanned first",
         false,
         move_all,
         {"Incoming", "Archive"},
         "Archive/a.jpg Vulpes vulpes Camargue"},
        {"Incoming's drive given another number",
         true,
         [&](Sources& f, Disks& disks, const fs::path& incoming, const fs::path& archive) {
             disks.mount(incoming, 7);
             return move_c(f, disks, incoming, archive);
         },
         {"Archive", "Incoming"},
         "Incoming/a.jpg Vulpes vulpes Camargue"},
        {"stored before top folders were kept",
         true,
         [&](Sources& f, Disks& disks, const fs::path& incoming, const fs::path& archive) {
             f.sql("UPDATE images SET file_mount_top = NULL");
             return move_c(f, disks, incoming, archive);
         },
         {"Archive", "Incoming"},
         "Incoming/a.jpg Vulpes vulpes Camargue"},
        {"kept aside before top folders were kept",
         true,
         [&](Sources& f, Disks&, const fs::path& incoming, const fs::path& archive) {
             const fs::path stash = incoming.parent_path() / "stash";
             fs::create_directories(stash);
             fs::rename(incoming / "c.jpg", stash / "c.jpg");
             EXPECT_EQ(scan_source(f, "Incoming"), "");
             f.sql("UPDATE retired_images SET file_mount_top = NULL");
             f.sql("UPDATE images SET file_mount_top = NULL");
             fs::copy_file(stash / "c.jpg", archive / "c.jpg");
             return archive / "c.jpg";
         },
         {"Archive", "Incoming"},
         "Incoming/a.jpg Vulpes vulpes Camargue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        Disks disks;
        const fs::path root = fs::canonical(f.dir());
        const fs::path incoming = c.on_drive ? root / "mnt" / "Incoming" : root / "Incoming";
        const fs::path archive = root / "Archive";
        if (c.on_drive) disks.mount(incoming, 2);
        std::uint32_t width = 900;
        write_photos(incoming, width);
        Sources::jpeg(archive / "x.jpg", width++, 600);
        add_source(f, incoming);
        add_source(f, archive);
        std::map<std::string, std::string> ids = work_on_photos(f, incoming);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Incoming' AND "
                          "file_mount_top = ?",
                          {c.on_drive ? incoming.string() : std::string("/")}),
                  3);

        const fs::path turned_up = c.change(f, disks, incoming, archive);
        for (const std::string& source : c.scans)
            (void)scan_source(f, source);

        EXPECT_EQ(id_at(f, turned_up), ids["c"]);
        EXPECT_EQ(photo_state(f, ids["c"]), "Archive/c.jpg Lutra lutra Camargue");
        EXPECT_EQ(photo_state(f, ids["a"]), c.a);
        // Each photo seen by its scan has its top folder again (those stored before got theirs).
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE file_mount_top IS NULL"), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND file_mount_top = '/'",
                          {ids["c"]}),
                  1);
    }
}

/// `from` moved to `to` as across disks: a copy under a new file number, the original gone.
void move_off_drive(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    fs::remove(from);
}

/// Source "Photos" with a drive at "Photos/NAS" holding a (at `a_file`), b and c with their work.
struct PhotosWithNas {
    explicit PhotosWithNas(const std::string& a_file = "a.jpg") {
        disks.mount(nas, 2);
        std::uint32_t width = 900;
        write_photos(nas, width, a_file);
        add_source(f, photos);
        ids = work_on_photos(f, nas, a_file);
    }

    Sources f;
    Disks disks;
    const fs::path root = fs::canonical(f.dir());
    const fs::path photos = root / "Photos";
    const fs::path nas = photos / "NAS";
    const fs::path unplugged = root / "unplugged";
    std::map<std::string, std::string> ids; ///< of a, b and c
};

// Source "Photos" with a drive at "Photos/NAS" holding a, b and c with their work; a's file
// leaves the drive for another folder of the source, the drive is unplugged and the source
// scanned, then the drive is back and the source scanned again with the same request. The
// photo whose retirement the scan holds back is the new file of its bytes, with its work; b and
// c wait on the drive; the scan once back retires nothing and finds nothing new but a file left
// on the drive, a photo of its own. So too for a JPEG or Photoshop file the program wrote its
// metadata into before the move.
TEST(AwayDisk, APhotoMovedOffADriveThenAwayKeepsItsWork) {
    constexpr std::int64_t kFirstScan = 1'700'000'000;
    struct Case {
        const char* name;
        /// What the photographer does while the drive is there.
        std::function<void(Sources&, const fs::path& photos, std::int64_t& now)> change;
        nlohmann::json request; ///< the scans' fields besides the name
        bool back_before_take;  ///< the drive is back between the plan and the ingest
        std::vector<std::string> a_one_of; ///< places of which exactly one holds a's photo
        int photos;                        ///< live photos of the source after the first scan
        int kept_aside;
        int new_when_back = 0; ///< photos the scan once back adds
        const char* a_file = "a.jpg";
        bool a_written = false; ///< the program wrote a's metadata into its file first
    };
    auto move_named = [](const char* name) {
        return [=](Sources&, const fs::path& photos, std::int64_t&) {
            move_off_drive(photos / "NAS" / name, photos / "2024" / name);
        };
    };
    const auto move_a = move_named("a.jpg");
    auto copy_a = [](Sources&, const fs::path& photos, std::int64_t&) {
        fs::create_directories(photos / "2024");
        fs::copy_file(photos / "NAS/a.jpg", photos / "2024/a.jpg");
    };
    const std::vector<Case> cases = {
        {"moved into 2024", move_a, {}, false, {"2024/a.jpg"}, 3, 0},
        {"moved into 2024, a full rescan", move_a, {{"full", true}}, false, {"2024/a.jpg"}, 3, 0},
        {"two copies of a, the original gone",
         [](Sources&, const fs::path& photos, std::int64_t&) {
             fs::create_directories(photos / "2025");
             fs::copy_file(photos / "NAS/a.jpg", photos / "2025/a.jpg");
             move_off_drive(photos / "NAS/a.jpg", photos / "2024/a.jpg");
         },
         {},
         false,
         {"2024/a.jpg", "2025/a.jpg"},
         4,
         0},
        {"a copy of a kept aside by an earlier scan",
         [](Sources& f, const fs::path& photos, std::int64_t& now) {
             fs::create_directories(photos / "old");
             fs::copy_file(photos / "NAS/a.jpg", photos / "old/a.jpg");
             EXPECT_EQ(scan_source(f, "Photos"), "");
             EXPECT_FALSE(id_at(f, photos / "old/a.jpg").empty());
             fs::remove(photos / "old/a.jpg");
             EXPECT_EQ(scan_source(f, "Photos"), "");
             EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 1);
             now += 3600;
             move_off_drive(photos / "NAS/a.jpg", photos / "2024/a.jpg");
         },
         {},
         false,
         {"2024/a.jpg"},
         3,
         1},
        {"a copied, the drive back before the ingest", copy_a, {}, true, {"NAS/a.jpg"}, 4, 0},
        {"scans of 2024 alone", move_a, {{"selection", {"d:2024"}}}, false, {"2024/a.jpg"}, 3, 0},
        {"a copied, the drive then away", copy_a, {}, false, {"2024/a.jpg"}, 3, 0, 1},
        {"written into, moved into 2024", move_a, {}, false, {"2024/a.jpg"}, 3, 0, 0, "a.jpg",
         true},
        {"a Photoshop file written into, moved into 2024", move_named("a.psd"), {}, false,
         {"2024/a.psd"}, 3, 0, 0, "a.psd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t now = kFirstScan;
        server::retired_clock_for_tests = [&now] { return now; };
        PhotosWithNas source{c.a_file};
        auto& [f, disks, root, photos, nas, unplugged, ids] = source;
        if (c.a_written) {
            f.sql("UPDATE images SET rating = 4 WHERE lr_id = ?", {ids.at("a")});
            ASSERT_TRUE(f.write_into_photo(ids.at("a")));
        }

        c.change(f, photos, now);
        move_files(nas, unplugged);
        disks.unmount(nas);
        if (c.back_before_take)
            server::set_after_plan_hook([&] {
                move_files(unplugged, nas);
                disks.mount(nas, 2);
            });
        // Taken by a new file: the journal and the page are told, at the first scan only.
        bool take = c.a_one_of.front() != "NAS/a.jpg";
        int photos_after = c.photos;
        for (const char* when : {"the drive away", "the drive back"}) {
            SCOPED_TRACE(when);
            (void)f.sent_events();
            const auto journaled = [&] {
                return f.count("SELECT COUNT(*) FROM changes WHERE lr_id = ? AND kind = "
                               "'analysis_done'",
                               {ids.at("a")});
            };
            const std::int64_t journaled_before = journaled();
            EXPECT_EQ(scan_source(f, "Photos", c.request), "");
            server::set_after_plan_hook({});
            EXPECT_EQ(journaled() - journaled_before, take ? 1 : 0);
            bool told = false;
            for (const server::UIEvent& event : f.sent_events())
                if (const auto* thumb = std::get_if<server::ThumbnailUpdated>(&event))
                    told = told || thumb->lr_id == ids.at("a");
            EXPECT_EQ(told, take);
            take = false;
            int holders = 0;
            for (const std::string& place : c.a_one_of)
                holders += id_at(f, photos / place) == ids.at("a");
            EXPECT_EQ(holders, 1);
            if (c.a_written) {
                EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND rating = 4",
                                  {ids.at("a")}),
                          1);
            }
            for (const auto& [name, species] : kSpecies) {
                EXPECT_EQ(photo_state(f, ids.at(name)),
                          "Photos/" + file_of(name, c.a_file) + " " + species + " Camargue");
                if (name != "a") {
                    EXPECT_EQ(id_at(f, nas / (name + ".jpg")), ids.at(name));
                }
            }
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"),
                      photos_after);
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), c.kept_aside);
            move_files(unplugged, nas);
            disks.mount(nas, 2);
            photos_after += c.new_when_back;
            ++now;
        }
        server::retired_clock_for_tests = {};
    }
}

// Source "Photos" with a drive at "Photos/NAS" holding a, b and c with their work; a's file
// leaves the drive for "Photos/2024" and 2024 alone is scanned, the drive there or away, then
// the whole source, then the whole source once the drive is there again. A photo the scope keeps
// from being retired or held is the new file of its bytes inside the chosen folders; a copy of a
// photo whose file is still there is not, nor a photo of a folder excluded but not yet parked.
TEST(AwayDisk, APhotoMovedOffADriveIntoTheChosenFoldersKeepsItsWork) {
    struct Case {
        const char* name;
        bool drive_away;
        std::vector<std::string> selection; ///< of the first scan (the others: the whole source)
        bool copy = false;                  ///< a copied to 2024, its file left on the drive
        bool exclude_nas = false;           ///< NAS excluded first, its photos not parked
        const char* a_at = "2024/a.jpg";    ///< where a's photo is after each scan
        int photos = 3;                     ///< live photos of the source after each scan
    };
    const Case cases[] = {
        {"the drive there, d:2024", false, {"d:2024"}},
        {"the drive away, d:2024", true, {"d:2024"}},
        {"the drive there, f:2024", false, {"f:2024"}},
        {"the drive away, f:2024", true, {"f:2024"}},
        {"a copied, the drive there: a new photo", false, {"d:2024"}, true, false, "NAS/a.jpg", 4},
        {"NAS excluded, the drive there, d:2024: not taken",
         false,
         {"d:2024"},
         false,
         true,
         "NAS/a.jpg",
         4},
        {"NAS excluded, the drive away, the whole source: not taken",
         true,
         {},
         false,
         true,
         "NAS/a.jpg",
         4},
        {"NAS excluded, the drive away, d:2024: not taken",
         true,
         {"d:2024"},
         false,
         true,
         "NAS/a.jpg",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotosWithNas source;
        auto& [f, disks, root, photos, nas, unplugged, ids] = source;
        if (c.exclude_nas) {
            f.freeze("parked_images");
            f.post_json("/source/exclusion",
                        {{"name", "Photos"}, {"dir", "NAS"}, {"excluded", true}});
            ASSERT_TRUE(f.settle());
        }

        if (c.copy) {
            fs::create_directories(photos / "2024");
            fs::copy_file(nas / "a.jpg", photos / "2024/a.jpg");
        } else {
            move_off_drive(nas / "a.jpg", photos / "2024/a.jpg");
        }
        if (c.drive_away) {
            move_files(nas, unplugged);
            disks.unmount(nas);
        }
        nlohmann::json chosen = nlohmann::json::object();
        if (!c.selection.empty()) chosen["selection"] = c.selection;
        const nlohmann::json requests[] = {chosen, nlohmann::json::object(),
                                           nlohmann::json::object()};
        for (std::size_t scan = 0; scan < std::size(requests); ++scan) {
            SCOPED_TRACE(scan == 0   ? "the chosen folders"
                         : scan == 1 ? "the whole source"
                                     : "the drive there");
            if (scan == 2 && c.drive_away) {
                move_files(unplugged, nas);
                disks.mount(nas, 2);
            }
            EXPECT_EQ(scan_source(f, "Photos", requests[scan]), "");
            EXPECT_EQ(id_at(f, photos / c.a_at), ids.at("a"));
            for (const auto& [name, species] : kSpecies)
                EXPECT_EQ(photo_state(f, ids.at(name)),
                          "Photos/" + name + ".jpg " + species + " Camargue");
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), c.photos);
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 0);
        }
    }
}

} // namespace away_disk_test
