// Folder sources never take the program's own files or the trash for photos: `~/Pictures`
// with the data folder inside keeps its count scan after scan, photos stored from such places
// by an earlier version leave without a refusal, a photo in the trash leaves the source and
// comes back with its work, and no source can be added inside one of the program's folders.
#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <string>
#include <vector>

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
