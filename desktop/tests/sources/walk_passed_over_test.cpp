// Folder sources never take the program's own files or the trash for photos: `~/Pictures`
// with the data folder inside keeps its count scan after scan, photos stored from such places
// by an earlier version leave without a refusal, a photo in the trash leaves the source and
// comes back with its work, and no source can be added inside one of the program's folders.
#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/tests/support/scoped_env.hpp"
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
        bool refused;
    };
    auto data = [](Sources& f) { return f.app().thumbs_dir.parent_path(); };
    auto made = [](const fs::path& path) {
        fs::create_directories(path);
        return path;
    };
    const Case cases[] = {
        {"the thumbnails", [&](Sources& f) { return made(f.app().thumbs_dir); }, true},
        {"below the thumbnails", [&](Sources& f) { return made(f.app().thumbs_dir / "ab"); }, true},
        {"the backups", [&](Sources& f) { return made(data(f) / "backups"); }, true},
        {"the models", [&](Sources&) { return made(config::resources_root() / "models"); }, true},
        {"the logs", [&](Sources&) { return made(applog::log_path()->parent_path()); }, true},
        {"the data folder", [&](Sources& f) { return data(f); }, false},
        {"the phone's photos", [&](Sources& f) { return made(data(f) / "Mobile"); }, false},
        {"a thumbnails folder of the user's",
         [&](Sources& f) { return made(f.dir() / "Trips/thumbnails"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path folder = c.folder(f);
        const auto answer = f.post_json("/source/add", {{"path", folder.string()}});
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(answer["ok"], !c.refused) << answer;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs WHERE kind = 'folder'"), c.refused ? 0 : 1);
        if (c.refused) {
            EXPECT_EQ(answer.value("error", std::string()), "program_folder") << answer;
            EXPECT_TRUE(answer["folder"].is_string()) << answer;
        }
    }
}

} // namespace walk_passed_over_test
