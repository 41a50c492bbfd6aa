// Forgetting and relinking catalogs over the loopback server, and their answers when the
// database refuses a read or a write.
#include "desktop/sources/catalog_remove.hpp"

#include "desktop/tests/sources/loopback_sources.hpp"

#include <fmt/format.h>

namespace catalog_forget_relink_test {

using loopback_sources::json;
using loopback_sources::LoopbackSources;
namespace fs = std::filesystem;

TEST(CatalogForget, DropsOnlyTheRowOfALightroomCatalogWithoutPhotos) {
    LoopbackSources f;
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('LR', '/a.lrcat', 'lightroom'), "
          "('F', '/f', 'folder'), ('Never', '/n.lrcat', NULL), ('It''s', '/i.lrcat', "
          "'lightroom')");
    f.sql("INSERT INTO images (lr_id, catalog) VALUES ('lr:1', 'LR'), ('lr:2', 'LR')");
    struct Case {
        json body;
        json answer;
    };
    // Two photos keep "LR", and its kind keeps "F" although it has none. A NULL kind passes like
    // 'lightroom', and a name without a row is a success, so forgetting a catalog twice answers ok
    // both times. The name may come as "name" or as "catalog".
    const Case cases[] = {
        {{{"name", ""}}, {{"ok", false}, {"error", "missing catalog name"}}},
        {{{"name", "LR"}},
         {{"ok", false}, {"error", "not_forgettable"}, {"images", 2}, {"kind", "lightroom"}}},
        {{{"catalog", "F"}},
         {{"ok", false}, {"error", "not_forgettable"}, {"images", 0}, {"kind", "folder"}}},
        {{{"name", "Never"}}, {{"ok", true}, {"catalog", "Never"}}},
        {{{"catalog", "It's"}}, {{"ok", true}, {"catalog", "It's"}}},
        {{{"name", "Nobody"}}, {{"ok", true}, {"catalog", "Nobody"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.post("/catalog/forget", c.body), c.answer) << c.body.dump();
    // Four rows less "Never" and "It's"; "LR" and "F" remain.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 2);
}

TEST(CatalogRelink, ChecksThePathStoresItAsReceivedAndFollowsTheOpenCatalog) {
    LoopbackSources f;
    const fs::path upper = f.dir() / "Moved.LRCAT";
    const fs::path plain = f.dir() / "plain.lrcat";
    // The files must exist, since a path that names no file is refused.
    testing_support::write_file(upper, "x");
    testing_support::write_file(plain, "x");
    f.sql("INSERT INTO catalogs (name, path, kind, last_seen) VALUES ('Main', '/old.lrcat', "
          "'lightroom', TIMESTAMP '2020-01-01 00:00:00')");
    // Marks "Main" as the open catalog; the path kept beside it has to follow a relink of that
    // name and of no other.
    f.app().lr_open_catalog.set("Main");
    f.app().lr_catalog_path.set("/old.lrcat");

    const json not_catalog{{"ok", false}, {"error", "not_a_catalog"}};
    struct Case {
        json body;
        json answer;
    };
    // Both file refusals give the same code: gone.lrcat has the right extension but does not
    // exist, and plain.txt does not exist and is no .lrcat either.
    const Case refusals[] = {
        {{{"name", ""}, {"path", plain.string()}}, {{"ok", false}, {"error", "missing name or path"}}},
        {{{"name", "Main"}, {"path", ""}}, {{"ok", false}, {"error", "missing name or path"}}},
        {{{"name", "Main"}, {"path", (f.dir() / "gone.lrcat").string()}}, not_catalog},
        {{{"name", "Main"}, {"path", (f.dir() / "plain.txt").string()}}, not_catalog},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(f.post("/catalog/relink", c.body), c.answer) << c.body.dump();
    // A control character never reaches the file system: the path reader refuses it.
    EXPECT_EQ(f.send("POST", "/catalog/relink",
                     json{{"name", "Main"}, {"path", plain.string() + "\n"}}.dump())
                  .status,
              400);
    // A missing "path" is a malformed body and gets 422, while the empty one above is answered
    // with "missing name or path".
    EXPECT_EQ(f.send("POST", "/catalog/relink", R"({"name":"Main"})").status, 422);
    // None of the refused requests touched the row.
    EXPECT_EQ(f.sql("SELECT path FROM catalogs WHERE name = 'Main'").get_text(0, 0), "/old.lrcat");

    // The extension is matched without regard to case, and the path keeps its capitals.
    EXPECT_EQ(f.post("/catalog/relink", {{"name", "Main"}, {"path", upper.string()}}),
              (json{{"ok", true}, {"name", "Main"}, {"path", upper.string()}, {"reachable", true}}));
    auto row = f.sql("SELECT path, kind, CAST(last_seen AS TEXT) FROM catalogs WHERE name = 'Main'");
    EXPECT_EQ(row.get_text(0, 0), upper.string());
    EXPECT_EQ(row.get_text(0, 1), "lightroom");
    EXPECT_EQ(row.get_text(0, 2), "2020-01-01 00:00:00") << "an existing row keeps its other columns";
    EXPECT_EQ(f.app().lr_catalog_path.get(), upper.string());

    // Spaces around an existing file: accepted, stored as received, and that text names no file.
    const std::string spaced = "  " + plain.string() + " ";
    // The check accepts the file despite the spaces, but reachability is asked about the stored
    // text with them, hence "ok" is true and "reachable" false.
    EXPECT_EQ(f.post("/catalog/relink", {{"name", "New one"}, {"path", spaced}}),
              (json{{"ok", true}, {"name", "New one"}, {"path", spaced}, {"reachable", false}}));
    // A name without a row gets a new one, with its kind left NULL.
    auto created = f.sql("SELECT path, kind FROM catalogs WHERE name = 'New one'");
    ASSERT_EQ(created.row_count(), 1u);
    EXPECT_EQ(created.get_text(0, 0), spaced);
    EXPECT_TRUE(created.is_null(0, 1));
    EXPECT_FALSE(f.app().reachability->reachable(spaced)) << "the verdict is cached at once";
    EXPECT_EQ(f.app().lr_catalog_path.get(), upper.string()) << "not the open catalog";
}

TEST(CatalogForgetRelink, DatabaseErrorsAnswerASentenceAndChangeNothing) {
    LoopbackSources f;
    const fs::path moved = f.dir() / "Moved.lrcat";
    testing_support::write_file(moved, "x");
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Main', '/old.lrcat', 'lightroom')");
    f.app().lr_open_catalog.set("Main");
    f.app().lr_catalog_path.set("/old.lrcat");
    // A view of the writer's own session hides a table: reading it fails, the rest works.
    const std::string unreadable = "Invalid Input Error: table unreadable";
    // A temporary view wins over a table of the same name. Reading its catalog column raises the
    // error, and the other columns are there so that the one view can stand in for either table.
    auto hide = [&](const char* table) {
        f.sql(fmt::format("CREATE TEMP VIEW {} AS SELECT error('table unreadable')::VARCHAR AS "
                          "catalog, NULL::VARCHAR AS name, NULL::VARCHAR AS path, NULL::VARCHAR "
                          "AS kind, NULL::TIMESTAMP AS last_seen",
                          table));
    };
    // The full name temp.main makes DROP reach the view and leave the real table alone.
    auto show = [&](const char* table) { f.sql(fmt::format("DROP VIEW temp.main.{}", table)); };

    // Forget: the photo count cannot be read, so the catalog might hold photos.
    hide("images");
    // The table is hidden for this one request: the checks after it need to read the real one
    // again.
    const json forgot = f.post("/catalog/forget", {{"name", "Main"}});
    show("images");
    EXPECT_EQ(forgot["ok"], false) << forgot;
    // The database's own wording must not reach the page.
    EXPECT_EQ(forgot.value("error", "").find(unreadable), std::string::npos) << forgot;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs WHERE name = 'Main'"), 1);

    // Relink: the path is not stored, so it is not reported and the open catalog keeps its own.
    hide("catalogs");
    const json relinked = f.post("/catalog/relink", {{"name", "Main"}, {"path", moved.string()}});
    show("catalogs");
    EXPECT_EQ(relinked["ok"], false) << relinked;
    EXPECT_FALSE(relinked.value("error", "").empty()) << relinked;
    // Row and open path are checked together, because a failed write must leave both at the old
    // value.
    EXPECT_EQ(f.sql("SELECT path FROM catalogs WHERE name = 'Main'").get_text(0, 0), "/old.lrcat");
    EXPECT_EQ(f.app().lr_catalog_path.get(), "/old.lrcat");
}

} // namespace catalog_forget_relink_test
