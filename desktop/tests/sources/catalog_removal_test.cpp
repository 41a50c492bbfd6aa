// Catalog removal over the loopback server: what goes, what stays, the progress record while
// it runs, the refusals, and the state the server forgets.
#include "desktop/sources/catalog_remove.hpp"

#include "desktop/sources/catalog_removal.hpp"
#include "desktop/tests/sources/loopback_sources.hpp"

#include <mutex>
#include <shared_mutex>
#include <thread>

namespace catalog_removal_test {

using loopback_sources::json;
using loopback_sources::LoopbackSources;
namespace fs = std::filesystem;

// The apostrophe and the double quotes would break SQL or JSON text put together without binding
// or escaping.
const std::string kName = "Ann's \"wild\" photos";

/// The catalog `kName` (folder source, 42 photos in sessions 10 and 11, one box each, side
/// rows) beside "Other" (a Lightroom catalog whose photo "lr:x" is filed in session 10 and
/// whose photo "lr:y" carries a box drawn while session 11 was the identify session).
void two_catalogs(LoopbackSources& f) {
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder'), ('Other', "
          "'/x.lrcat', 'lightroom')",
          {kName, f.dir().string()});
    f.sql("INSERT INTO sessions (id, catalog, source) VALUES (10, ?, 'folder_scan'), (11, ?, "
          "'folder_scan'), (12, 'Other', 'lr_plugin')",
          {kName, kName});
    // fp:a0 to fp:a39 go to session 10, fp:a40 and fp:a41 to session 11.
    f.sql("INSERT INTO images (lr_id, catalog, session_id) SELECT 'fp:a' || i, ?, CASE WHEN i < "
          "40 THEN 10 ELSE 11 END FROM range(42) t(i)",
          {kName});
    f.sql("INSERT INTO images (lr_id, catalog, session_id) VALUES ('lr:x', 'Other', 10), "
          "('lr:y', 'Other', 12)");
    f.sql("INSERT INTO detections (image_id, session_id) SELECT id, session_id FROM images WHERE "
          "catalog = ?",
          {kName});
    // The join with range(2) gives lr:x two boxes; with the next insert the database holds 42 + 2
    // + 1 = 45.
    f.sql("INSERT INTO detections (image_id, session_id) SELECT id, 10 FROM images, range(2) "
          "WHERE lr_id = 'lr:x'");
    f.sql("INSERT INTO detections (image_id, session_id) SELECT id, 11 FROM images WHERE lr_id = "
          "'lr:y'");
    f.sql("INSERT INTO analysis_skips (catalog, lr_id, reason, at_secs) VALUES (?, 'fp:a1', "
          "'no_detection', 1)",
          {kName});
    f.sql("INSERT INTO source_coverage (catalog, total, scanned_at) VALUES (?, 42, 1)", {kName});
    f.sql("INSERT INTO folder_scan_summary (catalog, scanned_at) VALUES (?, 1)", {kName});
    f.sql("INSERT INTO keyword_live_marks VALUES (1, 'fp:a1', ?, 'add', '[]')", {kName});
    f.sql("INSERT INTO pending_thumbnails VALUES ('fp:a1', ?)", {kName});
    f.sql("INSERT INTO lr_collections (id, catalog) VALUES ('c1', ?), ('c2', 'Other')", {kName});
    // These rows carry no catalog name; which of them belong to the removed catalog follows from
    // the collection or the photo they point to.
    f.sql("INSERT INTO lr_collection_members VALUES ('c1', 'fp:a1'), ('c2', 'lr:x')");
    f.sql("INSERT INTO file_sync_pending (lr_id) VALUES ('fp:a2'), ('lr:x')");
    f.sql("INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES ('fp:a3', ?, "
          "'add', '[]'), ('lr:x', 'Other', 'add', '[]')",
          {kName});
    f.sql("INSERT INTO source_exclusions (catalog, rel_dir) VALUES (?, 'x')", {kName});
    f.sql("INSERT INTO parked_images (lr_id, catalog) VALUES ('fp:parked', ?)", {kName});
}

TEST(CatalogRemoval, RemovesOnlyTheCatalogsOwnRowsAndReportsEveryPhase) {
    LoopbackSources f;
    two_catalogs(f);
    std::vector<fs::path> files;
    for (int i = 0; i < 42; ++i) {
        // Two files per photo, 84 in all.
        auto [small, display] = f.thumbs("fp:a" + std::to_string(i));
        files.push_back(small);
        files.push_back(display);
    }
    const auto kept_thumbs = f.thumbs("lr:x");
    // Fills the state the server keeps about this catalog, so that the checks at the end can see
    // it cleared.
    f.app().identify_session.set({kName, 11, 1});
    f.app().lr_open_catalog.set(kName);
    f.app().lr_catalog_path.set("/somewhere");
    f.app().lr_last_seen.set(1);

    // Each step, as the page sees it through the progress route while the removal runs.
    std::vector<json> seen;
    // The observer runs inside the removal and asks the server over HTTP at each step, so the
    // server has to answer a second request while the first is still open. Steps too short for
    // polling are seen this way as well.
    f.app().removal_progress.observe([&](const server::RemovalSnapshot&) {
        seen.push_back(f.get("/catalog/remove-progress"));
    });
    const json answer = f.post("/catalog/remove", {{"name", kName}});
    // Taken off again because the callback refers to local variables of this test.
    f.app().removal_progress.observe({});
    EXPECT_EQ(answer, (json{{"ok", true}, {"catalog", kName}, {"images", 42}, {"detections", 42}}));

    auto step = [&](const char* phase, int done, int total) {
        return json{{"active", true},
                    {"target", kName},
                    {"phase", phase},
                    {"done", done},
                    {"total", total}};
    };
    // The database phases have no count, so both numbers stay 0. Thumbnails are counted in photos,
    // not files, hence 42 and not 84. The last step seen is 32 of 42: the end shows as the idle
    // record, not as 42 of 42.
    EXPECT_EQ(seen, (std::vector<json>{step("database", 0, 0), step("db_rebuild", 0, 0),
                                       step("db_rows", 0, 0), step("db_orphans", 0, 0),
                                       step("db_checkpoint", 0, 0), step("thumbnails", 0, 42),
                                       step("thumbnails", 0, 42), step("thumbnails", 32, 42)}));
    // Once finished, the record is idle again with its fields emptied.
    EXPECT_EQ(f.get("/catalog/remove-progress"),
              (json{{"active", false}, {"done", 0}, {"phase", ""}, {"target", ""}, {"total", 0}}));

    // A table name cannot be bound as a parameter, so it is joined in from this fixed list; the
    // catalog name is bound.
    for (const char* table : {"images", "analysis_skips", "source_coverage", "folder_scan_summary",
                              "keyword_live_marks", "lr_collections", "pending_keywords",
                              "source_exclusions", "parked_images", "sessions",
                              "pending_thumbnails"})
        EXPECT_EQ(
            f.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE catalog = ?", {kName}),
            0)
            << table;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs WHERE name = ?", {kName}), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions WHERE id IN (10, 11)"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = 'lr:x' AND session_id IS NULL"), 1)
        << "another catalog's photo filed in a removed session stays, out of it";
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                      "WHERE i.lr_id = 'lr:x' AND d.session_id IS NULL"),
              2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                      "WHERE i.lr_id = 'lr:y' AND d.session_id IS NULL"),
              1)
        << "the box keeps its photo and loses the removed session";
    // 45 boxes less the 42 of the removed photos: two on lr:x and one on lr:y.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections"), 3);
    // c2 keeps lr:x; the membership in c1 went with its collection.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM lr_collection_members"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM file_sync_pending WHERE lr_id = 'lr:x'"), 1);
    // Together with the line above: lr:x still waits, fp:a2 does not.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM file_sync_pending"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM pending_keywords WHERE catalog = 'Other'"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'catalog_removed' AND catalog = ?",
                      {kName}),
              1);
    // One journal row stands for the whole removal, not one for each of the 42 photos.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes"), 1);
    for (const fs::path& file : files)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(kept_thumbs.first));

    // All four values pointed at the removed catalog, so none of them may keep a value.
    EXPECT_FALSE(f.app().identify_session.get().catalog.has_value());
    EXPECT_FALSE(f.app().lr_open_catalog.get().has_value());
    EXPECT_FALSE(f.app().lr_catalog_path.get().has_value());
    EXPECT_FALSE(f.app().lr_last_seen.get().has_value());
}

TEST(CatalogRemoval, RefusesWhatNeedsNoRemovalAndReadsTheTarget) {
    LoopbackSources f;
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Never', '/n.lrcat', NULL), "
          "('Empty folder', '/e', 'folder')");
    f.sql("INSERT INTO images (lr_id, catalog) VALUES ('lr:1', 'No row'), ('lr:2', 'Other')");
    const json never{{"ok", false}, {"error", "never_analysed"}, {"hint", "/catalog/forget"}};
    const json missing{{"ok", false}, {"error", "missing catalog name"}};
    struct Case {
        json body;
        json answer;
    };
    // An empty "name" wins over a filled "catalog". "Never" has a row but a NULL kind and no
    // photos, "Nobody" has no row, and both are pointed to forgetting. A folder without photos can
    // be removed, and so can photos whose catalog has no row.
    const Case cases[] = {
        {json::object(), missing},
        {{{"name", ""}, {"catalog", "Never"}}, missing},
        {{{"name", "Never"}}, never},
        {{{"catalog", "Nobody"}}, never},
        {{{"catalog", "Empty folder"}},
         {{"ok", true}, {"catalog", "Empty folder"}, {"images", 0}, {"detections", 0}}},
        {{{"name", "No row"}}, {{"ok", true}, {"catalog", "No row"}, {"images", 1}, {"detections", 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.post("/catalog/remove", c.body), c.answer) << c.body.dump();
    // Of the two rows "Empty folder" went; the refusal left "Never" in place.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Other'"), 1);
    // A number as the name is a malformed body, unlike a missing name, which is answered with an
    // error text.
    EXPECT_EQ(f.send("POST", "/catalog/remove", R"({"name": 3})").status, 422);
}

TEST(CatalogRemoval, WaitsInItsFirstPhaseWhileAScanHoldsTheGate) {
    LoopbackSources f;
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('F', '/f', 'folder')");
    f.sql("INSERT INTO images (lr_id, catalog) VALUES ('fp:1', 'F')");
    // Taken before the removal starts, so that it cannot get past the gate first.
    std::unique_lock scan(f.app().removal_gate); // as a scan's retirement holds it
    json answer;
    // The request blocks until the gate opens, so it needs a thread of its own. The answer is
    // written there and read here after join, so the two threads do not touch it at the same time.
    std::thread removal([&] { answer = f.post("/catalog/remove", {{"name", "F"}}); });
    const bool waiting = testing_support::wait_until(
        [&] { return f.get("/catalog/remove-progress")["phase"] == "database"; });
    // EXPECT, not ASSERT: leaving the test early would destroy a std::thread that is still
    // joinable, and that ends the whole program.
    EXPECT_TRUE(waiting);
    EXPECT_EQ(f.get("/catalog/remove-progress"),
              (json{{"active", true}, {"target", "F"}, {"phase", "database"}, {"done", 0}, {"total", 0}}));
    // The removal is announced, but no photo is gone yet.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 1);
    // Must come before join, or each side would wait for the other.
    scan.unlock();
    removal.join();
    EXPECT_EQ(answer, (json{{"ok", true}, {"catalog", "F"}, {"images", 1}, {"detections", 0}}));
    EXPECT_EQ(f.get("/catalog/remove-progress")["active"], false);
}

} // namespace catalog_removal_test
