// Orphans over the loopback server, against catalog files the tests write with SQLite.
#include "desktop/sources/session_orphans.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/sources/orphans.hpp"
#include "desktop/tests/sources/loopback_sources.hpp"

#include <map>

namespace orphans_test {

using loopback_sources::json;
using loopback_sources::LoopbackSources;
namespace fs = std::filesystem;

/// A catalog file holding only `Adobe_images` with these global ids, and, beside them, rows
/// whose id is NULL or not text.
fs::path catalog_file(const fs::path& path, const std::vector<std::string>& ids) {
    testing_support::FixtureDb db(path);
    db.exec("CREATE TABLE Adobe_images (id_local INTEGER PRIMARY KEY, id_global TEXT)");
    // SQLite keeps a blob as a blob even in a TEXT column, so both odd rows reach the reader as
    // written. They must neither match a stored photo nor upset the comparison: in SQL, a NULL
    // inside a NOT IN list would make no id count as missing. With no ids the table stays truly
    // empty.
    if (!ids.empty()) db.exec("INSERT INTO Adobe_images (id_global) VALUES (NULL), (x'00ff')");
    for (const std::string& id : ids)
        db.run("INSERT INTO Adobe_images (id_global) VALUES (?)", {}, {id});
    return path;
}

// Seeds four photos of LR against a catalog file that knows two ids. Only AAA-1 matches exactly,
// which leaves three orphans; the other sources and photos are there to be refused or left
// untouched.
class OrphanCatalogs : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path lr = catalog_file(f.dir() / "lr.lrcat", {"AAA-1", "BBB-2"});
        const fs::path empty = catalog_file(f.dir() / "empty.lrcat", {});
        // Besides LR, a NULL kind, there is a catalog file without photos, a folder source and a
        // Lightroom source without a path, one for each way a listing can come back unreachable.
        f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('LR', ?, NULL), ('Empty', ?, "
              "'lightroom'), ('F', ?, 'folder'), ('NoPath', '', 'lightroom')",
              {lr.string(), empty.string(), f.dir().string()});
        // The cases are a match, an id differing in case, an id gone from the file, an id with a
        // quote and no path, and two photos of other sources.
        f.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES ('AAA-1', 'LR', '/p/a.jpg'), "
              "('bbb-2', 'LR', '/p/b.jpg'), ('gone-3', 'LR', '/photos/day/IMG_3.CR3'), "
              "('it''s-4', 'LR', NULL), ('ZZZ', 'Other', '/z.jpg'), ('fp:1', 'F', '/f/1.jpg')");
        // Joining with range(2) gives both photos two detections, four rows in total.
        f.sql("INSERT INTO detections (image_id) SELECT id FROM images, range(2) WHERE lr_id IN "
              "('gone-3', 'AAA-1')");
    }
    LoopbackSources f;
};

TEST_F(OrphanCatalogs, ListsStoredPhotosMissingFromTheCatalogFile) {
    const json none{{"catalog", ""}, {"reachable", false}, {"count", 0}, {"orphans", json::array()}};
    EXPECT_EQ(f.get("/orphans"), none);
    EXPECT_EQ(f.get("/orphans?catalog="), none);

    const json listed = f.get("/orphans?catalog=LR");
    EXPECT_EQ(listed["catalog"], "LR");
    EXPECT_EQ(listed["reachable"], true);
    EXPECT_EQ(listed["count"], 3);
    // Keyed by id, so the checks do not rely on the order of the listing.
    std::map<std::string, json> by_id;
    for (const json& orphan : listed["orphans"])
        by_id[orphan["lrId"].get<std::string>()] = orphan;
    EXPECT_EQ(by_id["bbb-2"], (json{{"lrId", "bbb-2"}, {"lrPath", "/p/b.jpg"}, {"filename", "b.jpg"},
                                    {"detections", 0}}))
        << "an id differing only by case is an orphan";
    EXPECT_EQ(by_id["gone-3"], (json{{"lrId", "gone-3"}, {"lrPath", "/photos/day/IMG_3.CR3"},
                                     {"filename", "IMG_3.CR3"}, {"detections", 2}}));
    // A missing path is answered as null, and so is the file name derived from it.
    EXPECT_EQ(by_id["it's-4"], (json{{"lrId", "it's-4"}, {"lrPath", nullptr}, {"filename", nullptr},
                                     {"detections", 0}}));

    // "Empty" is a well-formed file with no photos, yet it counts as unreachable. Otherwise every
    // stored photo of such a catalog would look like an orphan and could be removed.
    for (const char* name : {"Empty", "F", "NoPath", "Nobody"}) {
        const json unreadable = f.get(std::string("/orphans?catalog=") + name);
        EXPECT_EQ(unreadable["reachable"], false) << name;
        EXPECT_EQ(unreadable["count"], 0) << name;
    }
}

TEST_F(OrphanCatalogs, RemovesTheOrphansOfALightroomCatalogOnly) {
    struct Case {
        json body;
        json answer;
    };
    const std::string unreadable = "catalog not readable — open it in Lightroom first";
    // An unknown name gets the same answer as a file that gives no ids, while a folder source is
    // told that the cleanup does not apply to it.
    const Case refusals[] = {
        {{{"catalog", ""}}, {{"ok", false}, {"error", "missing catalog"}}},
        {{{"catalog", "F"}},
         {{"ok", false}, {"catalog", "F"}, {"error", "orphan cleanup applies to Lightroom catalogs only"}}},
        {{{"catalog", "Nobody"}}, {{"ok", false}, {"catalog", "Nobody"}, {"error", unreadable}}},
        {{{"catalog", "Empty"}}, {{"ok", false}, {"catalog", "Empty"}, {"error", unreadable}}},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(f.post("/orphans/remove", c.body), c.answer) << c.body.dump();
    // A missing field is a malformed request with status 422; the empty name above is answered
    // with an error text.
    EXPECT_EQ(f.send("POST", "/orphans/remove", "{}").status, 422);
    // All six seeded photos are still there after the refusals.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 6);
    EXPECT_EQ(f.get("/catalog/remove-progress")["active"], false);

    std::vector<fs::path> files;
    for (const char* id : {"bbb-2", "gone-3", "it's-4"}) {
        auto [small, display] = f.thumbs(id);
        files.push_back(small);
        files.push_back(display);
    }
    const auto kept = f.thumbs("AAA-1");
    std::vector<json> seen;
    // The request is made from inside the callback, so the progress route has to answer while the
    // removal is still under way.
    f.app().removal_progress.observe([&](const server::RemovalSnapshot&) {
        seen.push_back(f.get("/catalog/remove-progress"));
    });
    EXPECT_EQ(f.post("/orphans/remove", {{"catalog", "LR"}}),
              (json{{"ok", true}, {"catalog", "LR"}, {"images", 3}, {"detections", 2}}));
    // The callback captures local variables by reference and would also record the second removal
    // below.
    f.app().removal_progress.observe({});
    // front() and back() need at least one element.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (json{{"active", true}, {"target", "orphans: LR"}, {"phase", "database"},
                                  {"done", 0}, {"total", 0}}));
    EXPECT_EQ(seen.back()["phase"], "thumbnails");
    // The total counts photos, not files: three orphans have six thumbnail files between them.
    EXPECT_EQ(seen.back()["total"], 3);

    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'LR'"), 1);
    // Six photos less three orphans: AAA-1 and the photos of the two other sources remain.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 3);
    // The two detections of gone-3 go with it and the two of AAA-1 stay.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed' AND lr_id IN "
                      "('bbb-2', 'gone-3', 'it''s-4')"),
              3);
    for (const fs::path& file : files)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(kept.first));

    // With nothing left to remove the answer is a success with zero counts, not a refusal, because
    // the file can still be read.
    EXPECT_EQ(f.post("/orphans/remove", {{"catalog", "LR"}}),
              (json{{"ok", true}, {"catalog", "LR"}, {"images", 0}, {"detections", 0}}));
    EXPECT_EQ(f.get("/catalog/remove-progress")["active"], false);
}

} // namespace orphans_test
