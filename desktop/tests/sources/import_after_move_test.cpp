// An import's photo moved to another folder source since: it counts there, not in the import,
// and removing the import or its whole source leaves it with its work. A scan whose new files
// all turn out to be photos come back by their bytes lists no empty import.
#include "desktop/sources/retired_clock.hpp"

#include "desktop/tests/sources/sources_fixture.hpp"

#include <chrono>
#include <string>

namespace import_after_move_test {

using json = nlohmann::json;
using sources_fixture::Sources;
namespace fs = std::filesystem;

void scan(Sources& f, const std::string& name) {
    auto answer = f.post_json("/source/scan", {{"name", name}});
    ASSERT_EQ(answer["ok"], true) << answer;
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
}

void add(Sources& f, const fs::path& root) {
    auto added = f.post_json("/source/add", {{"path", root.string()}});
    ASSERT_EQ(added["ok"], true) << added;
    ASSERT_TRUE(f.settle());
}

std::string id_at(Sources& f, const fs::path& path) {
    const db::QueryResult rows =
        f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {path.string()});
    return rows.row_count() > 0 ? rows.get_text(0, 0).value_or("") : "";
}

/// A validated box filed in the photo's import, as the ingest files its boxes, and a place set
/// by hand.
void give_work(Sources& f, const std::string& id, const std::string& species) {
    f.sql("INSERT INTO detections (image_id, session_id, state, validated_species, bbox_x, "
          "bbox_y, bbox_w, bbox_h) SELECT id, session_id, 'validated', ?, 0.1, 0.2, 0.3, 0.4 "
          "FROM images WHERE lr_id = ?",
          {species, id});
    f.sql("UPDATE images SET location = 'Camargue', location_manual = TRUE WHERE lr_id = ?", {id});
}

/// "source/file name, box species, place, session" of a photo, or "gone".
std::string photo_state(Sources& f, const std::string& id) {
    const db::QueryResult rows = f.sql(
        "SELECT i.catalog || '/' || regexp_extract(i.lr_path, '[^/]+$') || ', ' || "
        "COALESCE((SELECT MAX(d.validated_species) FROM detections d WHERE d.image_id = i.id "
        "AND d.bbox_w = 0.3), 'no box') || ', ' || COALESCE(i.location, 'no place') || ', ' || "
        "CASE WHEN i.session_id IS NULL THEN 'no session' WHEN i.session_id IN (SELECT id FROM "
        "sessions WHERE catalog = i.catalog) THEN 'its source''s session' ELSE 'another "
        "source''s session' END FROM images i WHERE i.lr_id = ?",
        {id});
    return rows.row_count() > 0 ? rows.get_text(0, 0).value_or("?") : "gone";
}

/// "catalog: analyzed/photos/detections" for each listed import, newest first.
std::vector<std::string> imports(Sources& f) {
    std::vector<std::string> out;
    const json listed = f.get_json("/sessions");
    for (const json& s : listed["sessions"])
        out.push_back(s["catalog"].get<std::string>() + ": " + s["analyzed"].dump() + "/" +
                      s["photos"].dump() + "/" + s["detections"].dump());
    return out;
}

// "Incoming" holds a.jpg and c.jpg, "Archive" x.jpg, each with a box, a species and a place;
// c.jpg is moved to Archive with its work (both scan orders), then Incoming's import or the
// whole Incoming source is removed.
TEST(ImportAfterAMove, TheMovedPhotoStaysWithItsWorkAndCountsInItsNewSource) {
    struct Case {
        const char* name;
        std::vector<std::string> scan_order;
        bool remove_source; ///< the whole source instead of its import
    };
    const Case cases[] = {
        {"Incoming scanned first, its import removed", {"Incoming", "Archive"}, false},
        {"Archive scanned first, Incoming's import removed", {"Archive", "Incoming"}, false},
        {"Incoming removed as a source", {"Incoming", "Archive"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path incoming = f.dir() / "Incoming";
        const fs::path archive = f.dir() / "Archive";
        Sources::jpeg(incoming / "a.jpg", 900, 600);
        Sources::jpeg(incoming / "c.jpg", 901, 600);
        Sources::jpeg(archive / "x.jpg", 902, 600);
        add(f, incoming);
        add(f, archive);
        const std::string a = id_at(f, incoming / "a.jpg");
        const std::string moved = id_at(f, incoming / "c.jpg");
        const std::string x = id_at(f, archive / "x.jpg");
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(moved.empty());
        ASSERT_FALSE(x.empty());
        give_work(f, a, "Vulpes vulpes");
        give_work(f, moved, "Lutra lutra");
        give_work(f, x, "Ardea alba");

        fs::rename(incoming / "c.jpg", archive / "c.jpg");
        for (const std::string& source : c.scan_order)
            scan(f, source);
        ASSERT_EQ(photo_state(f, moved),
                  "Archive/c.jpg, Lutra lutra, Camargue, another source's session");
        // No empty import from the scan that found c.jpg by its bytes.
        EXPECT_EQ(imports(f), (std::vector<std::string>{"Archive: 1/1/1", "Incoming: 1/1/1"}));

        const std::int64_t import = f.count("SELECT id FROM sessions WHERE catalog = 'Incoming'");
        const json answer = c.remove_source ? f.post_json("/catalog/remove", {{"name", "Incoming"}})
                                            : f.post_json("/session/remove", {{"id", import}});
        EXPECT_EQ(answer["ok"], true) << answer;
        EXPECT_EQ(answer["images"], 1) << answer;
        EXPECT_EQ(answer["detections"], 1) << answer;
        ASSERT_TRUE(f.settle());

        EXPECT_EQ(photo_state(f, moved), "Archive/c.jpg, Lutra lutra, Camargue, no session");
        EXPECT_EQ(photo_state(f, a), "gone");
        EXPECT_EQ(photo_state(f, x), "Archive/x.jpg, Ardea alba, Camargue, its source's session");
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE session_id = ?", {import}), 0);
        EXPECT_EQ(imports(f), (std::vector<std::string>{"Archive: 1/1/1"}));

        // Archive's next scan finds c.jpg where it is: the same photo, nothing new.
        scan(f, "Archive");
        EXPECT_EQ(id_at(f, archive / "c.jpg"), moved);
        EXPECT_EQ(photo_state(f, moved), "Archive/c.jpg, Lutra lutra, Camargue, no session");
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 2);
        EXPECT_EQ(imports(f), (std::vector<std::string>{"Archive: 1/1/1"}));
    }
}

// "Incoming" holds a.jpg and Old/b.jpg, "Archive" x.jpg; c.jpg is moved to Archive/Old with its
// work. Both Old folders are then set aside (excluded, or their files taken away) and Incoming's
// import is removed: Incoming's own b.jpg goes with it, c.jpg comes back in Archive with its work.
TEST(ImportAfterAMove, AMovedPhotoSetAsideStaysWithItsWorkWhenTheImportIsRemoved) {
    struct Case {
        const char* name;
        bool parked; ///< excluded folders, else files taken away and kept aside
    };
    const Case cases[] = {
        {"parked in excluded folders", true},
        {"kept aside while their files are away", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path incoming = f.dir() / "Incoming";
        const fs::path archive = f.dir() / "Archive";
        const fs::path away = f.dir() / "Away";
        Sources::jpeg(incoming / "a.jpg", 900, 600);
        Sources::jpeg(incoming / "Old" / "b.jpg", 903, 600);
        Sources::jpeg(incoming / "c.jpg", 901, 600);
        Sources::jpeg(archive / "x.jpg", 902, 600);
        fs::create_directories(archive / "Old");
        add(f, incoming);
        add(f, archive);
        const std::string own = id_at(f, incoming / "Old" / "b.jpg");
        const std::string moved = id_at(f, incoming / "c.jpg");
        ASSERT_FALSE(own.empty());
        ASSERT_FALSE(moved.empty());
        give_work(f, id_at(f, incoming / "a.jpg"), "Vulpes vulpes");
        give_work(f, own, "Meles meles");
        give_work(f, moved, "Lutra lutra");
        give_work(f, id_at(f, archive / "x.jpg"), "Ardea alba");

        fs::rename(incoming / "c.jpg", archive / "Old" / "c.jpg");
        scan(f, "Incoming");
        scan(f, "Archive");
        ASSERT_EQ(photo_state(f, moved),
                  "Archive/c.jpg, Lutra lutra, Camargue, another source's session");

        auto set_aside = [&](const std::string& source, const fs::path& root, bool aside) {
            if (c.parked) {
                auto answer = f.post_json("/source/exclusion",
                                          {{"name", source}, {"dir", "Old"}, {"excluded", aside}});
                ASSERT_EQ(answer["ok"], true) << answer;
                ASSERT_TRUE(f.settle());
                return;
            }
            if (aside)
                fs::rename(root / "Old", away / source);
            else
                fs::rename(away / source, root / "Old");
            scan(f, source);
        };
        fs::create_directories(away);
        set_aside("Incoming", incoming, true);
        set_aside("Archive", archive, true);
        ASSERT_EQ(photo_state(f, moved), "gone");
        ASSERT_EQ(photo_state(f, own), "gone");

        const std::int64_t import = f.count("SELECT id FROM sessions WHERE catalog = 'Incoming'");
        const json answer = f.post_json("/session/remove", {{"id", import}});
        EXPECT_EQ(answer["ok"], true) << answer;
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(imports(f), (std::vector<std::string>{"Archive: 1/1/1"}));

        set_aside("Archive", archive, false);
        set_aside("Incoming", incoming, false);
        EXPECT_EQ(id_at(f, archive / "Old" / "c.jpg"), moved);
        EXPECT_EQ(photo_state(f, moved), "Archive/c.jpg, Lutra lutra, Camargue, no session");
        // b.jpg went with its import: its file, seen again, is a new photo with no work.
        EXPECT_EQ(photo_state(f, id_at(f, incoming / "Old" / "b.jpg")),
                  "Incoming/b.jpg, no box, no place, its source's session");
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE validated_species = 'Meles "
                          "meles'"),
                  0);
        for (const char* table : {"parked_images", "retired_images"})
            EXPECT_EQ(f.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
}

// a.jpg deleted (kept aside by the next scan), then the same bytes copied back under a new file
// identity: it comes back as itself, and the scan that found it lists no import of 0 photos.
TEST(ImportAfterAMove, AScanWhoseNewFilesAllCameBackListsNoEmptyImport) {
    std::int64_t now = 1'780'000'000;
    server::retired_clock_for_tests = [&now] { return now; };
    Sources f;
    const fs::path root = f.dir() / "Photos";
    Sources::jpeg(root / "a.jpg", 900, 600);
    Sources::jpeg(root / "b.jpg", 901, 600);
    add(f, root);
    const std::string a = id_at(f, root / "a.jpg");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(imports(f), (std::vector<std::string>{"Photos: 2/0/0"}));

    const fs::path away = f.dir() / "Trash";
    fs::create_directories(away);
    fs::rename(root / "a.jpg", away / "a.jpg");
    scan(f, "Photos");
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM retired_images WHERE lr_id = ?", {a}), 1);

    now += 3600;
    fs::copy_file(away / "a.jpg", root / "a.jpg");
    fs::last_write_time(root / "a.jpg",
                        fs::last_write_time(away / "a.jpg") + std::chrono::hours(2));
    scan(f, "Photos");
    EXPECT_EQ(id_at(f, root / "a.jpg"), a);
    EXPECT_EQ(imports(f), (std::vector<std::string>{"Photos: 2/0/0"}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 1);
    server::retired_clock_for_tests = {};
}

} // namespace import_after_move_test
